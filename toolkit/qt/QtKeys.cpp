#include "toolkit/qt/QtKeys.h"

namespace vidora::toolkit {

uint8_t ShiftOf(Qt::KeyboardModifiers m) {
    uint8_t s = ssNone;
    if (m & Qt::ShiftModifier)
        s |= ssShift;
    if (m & Qt::AltModifier)
        s |= ssAlt;
    if (m & Qt::ControlModifier)
        s |= ssCtrl;
    return s;
}

namespace {

struct KeyPair {
    int qt;
    uint16_t vk;
};

// The keys that are not in a run of letters, digits or function keys. Insert,
// Delete and the modifiers have no named code among the handlers' but keep
// the desktop's numbers, so that a handler that compares with them still works.
constexpr KeyPair kKeyTable[] = {
    {Qt::Key_Return, VK_RETURN},  {Qt::Key_Enter, VK_RETURN}, {Qt::Key_Space, VK_SPACE},
    {Qt::Key_Escape, VK_ESCAPE},  {Qt::Key_Tab, VK_TAB},      {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_PageUp, VK_PRIOR}, {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_End, VK_END},        {Qt::Key_Home, VK_HOME},    {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Up, VK_UP},          {Qt::Key_Right, VK_RIGHT},  {Qt::Key_Down, VK_DOWN},
    {Qt::Key_Insert, 45},         {Qt::Key_Delete, 46},       {Qt::Key_Shift, 16},
    {Qt::Key_Control, 17},        {Qt::Key_Alt, 18},
};

} // namespace

uint16_t VirtualKey(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<uint16_t>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<uint16_t>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return static_cast<uint16_t>(112 + (key - Qt::Key_F1));
    for (const KeyPair& pair : kKeyTable)
        if (pair.qt == key)
            return pair.vk;
    return 0;
}

uint16_t VirtualKey(int key, Qt::KeyboardModifiers m) {
    if (!(m & Qt::KeypadModifier))
        return VirtualKey(key);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<uint16_t>(VK_NUMPAD0 + (key - Qt::Key_0));
    if (key == Qt::Key_Plus)
        return VK_ADD;
    if (key == Qt::Key_Minus)
        return VK_SUBTRACT;
    return VirtualKey(key);
}

std::optional<MouseButton> ButtonOf(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton:
        return MouseButton::Left;
    case Qt::RightButton:
        return MouseButton::Right;
    case Qt::MiddleButton:
        return MouseButton::Middle;
    default:
        return std::nullopt;
    }
}

} // namespace vidora::toolkit
