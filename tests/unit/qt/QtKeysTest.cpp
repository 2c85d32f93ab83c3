// Qt's keys, modifiers and buttons as the handlers receive them: the codes a
// handler compares with must come out of each key a user can press.

#include "toolkit/qt/QtKeys.h"

#include <gtest/gtest.h>

namespace vidora::toolkit {
namespace {

TEST(KeyTable, EveryKeyTheHandlersKnowHasItsCode) {
    const struct {
        int qt;
        uint16_t vk;
    } cases[] = {
        {Qt::Key_A, 'A'},
        {Qt::Key_M, 'M'},
        {Qt::Key_Z, 'Z'},
        {Qt::Key_0, '0'},
        {Qt::Key_9, '9'},
        {Qt::Key_F1, 112},
        {Qt::Key_F5, 116},
        {Qt::Key_F12, 123},
        {Qt::Key_Return, VK_RETURN},
        {Qt::Key_Enter, VK_RETURN},
        {Qt::Key_Space, VK_SPACE},
        {Qt::Key_Escape, VK_ESCAPE},
        {Qt::Key_Tab, VK_TAB},
        {Qt::Key_Backtab, VK_TAB},
        {Qt::Key_Backspace, VK_BACK},
        {Qt::Key_PageUp, VK_PRIOR},
        {Qt::Key_PageDown, VK_NEXT},
        {Qt::Key_End, VK_END},
        {Qt::Key_Home, VK_HOME},
        {Qt::Key_Left, VK_LEFT},
        {Qt::Key_Up, VK_UP},
        {Qt::Key_Right, VK_RIGHT},
        {Qt::Key_Down, VK_DOWN},
        {Qt::Key_Insert, 45},
        {Qt::Key_Delete, 46},
        {Qt::Key_Shift, 16},
        {Qt::Key_Control, 17},
        {Qt::Key_Alt, 18},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VirtualKey(c.qt), c.vk) << "Qt key 0x" << std::hex << c.qt;
}

// Keys just outside the runs and keys with no code reach no handler as a
// stray letter or function key.
TEST(KeyTable, KeysWithoutACodeGiveNone) {
    const int none[] = {
        Qt::Key_F13,  Qt::Key_F24,        Qt::Key_Meta,   Qt::Key_CapsLock, Qt::Key_Print,
        Qt::Key_Menu, Qt::Key_AsciiTilde, Qt::Key_Exclam, Qt::Key_unknown,  0};
    for (int qt : none)
        EXPECT_EQ(VirtualKey(qt), 0) << "Qt key 0x" << std::hex << qt;
    EXPECT_EQ(VirtualKey(Qt::Key_A - 1), 0);
    EXPECT_EQ(VirtualKey(Qt::Key_Z + 1), 0);
    EXPECT_EQ(VirtualKey(Qt::Key_0 - 1), 0);
    EXPECT_EQ(VirtualKey(Qt::Key_9 + 1), 0);
}

// The keypad's digits, plus and minus are keys of their own; its Enter and
// arrows are the main keyboard's.
TEST(KeyTable, TheKeypadsOwnKeys) {
    const struct {
        int qt;
        uint16_t keypad;
        uint16_t main;
    } cases[] = {
        {Qt::Key_0, VK_NUMPAD0, '0'},
        {Qt::Key_9, VK_NUMPAD0 + 9, '9'},
        {Qt::Key_Plus, VK_ADD, 0},
        {Qt::Key_Minus, VK_SUBTRACT, 0},
        {Qt::Key_Enter, VK_RETURN, VK_RETURN},
        {Qt::Key_Left, VK_LEFT, VK_LEFT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VirtualKey(c.qt, Qt::KeypadModifier), c.keypad)
            << "Qt key 0x" << std::hex << c.qt;
        EXPECT_EQ(VirtualKey(c.qt, Qt::NoModifier), c.main) << "Qt key 0x" << std::hex << c.qt;
        EXPECT_EQ(VirtualKey(c.qt, Qt::ShiftModifier), c.main) << "Qt key 0x" << std::hex << c.qt;
    }
}

TEST(KeyTable, ModifiersCombineIntoOneShiftState) {
    EXPECT_EQ(ShiftOf(Qt::NoModifier), ssNone);
    EXPECT_EQ(ShiftOf(Qt::ShiftModifier), ssShift);
    EXPECT_EQ(ShiftOf(Qt::AltModifier), ssAlt);
    EXPECT_EQ(ShiftOf(Qt::ControlModifier), ssCtrl);
    EXPECT_EQ(ShiftOf(Qt::ShiftModifier | Qt::ControlModifier), ssShift | ssCtrl);
    EXPECT_EQ(ShiftOf(Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier),
              ssShift | ssAlt | ssCtrl);
    // Modifiers the handlers have no bit for change nothing.
    EXPECT_EQ(ShiftOf(Qt::MetaModifier | Qt::KeypadModifier | Qt::AltModifier), ssAlt);
}

TEST(KeyTable, ThreeButtonsAndNoOthers) {
    EXPECT_EQ(ButtonOf(Qt::LeftButton), MouseButton::Left);
    EXPECT_EQ(ButtonOf(Qt::RightButton), MouseButton::Right);
    EXPECT_EQ(ButtonOf(Qt::MiddleButton), MouseButton::Middle);
    EXPECT_EQ(ButtonOf(Qt::BackButton), std::nullopt);
    EXPECT_EQ(ButtonOf(Qt::NoButton), std::nullopt);
}

} // namespace
} // namespace vidora::toolkit
