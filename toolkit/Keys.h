#pragma once

#include <cstdint>

namespace vidora::toolkit {

// Virtual key codes as the handlers see them, whatever the binding's own codes.
enum Key : uint16_t {
    VK_BACK = 8,
    VK_TAB = 9,
    VK_RETURN = 13,
    VK_ESCAPE = 27,
    VK_SPACE = 32,
    VK_PRIOR = 33,
    VK_NEXT = 34,
    VK_END = 35,
    VK_HOME = 36,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    // The keypad's own keys, apart from the main keyboard's.
    VK_NUMPAD0 = 96,
    VK_ADD = 107,
    VK_SUBTRACT = 109,
    VK_F11 = 122,
};

enum ShiftState : uint8_t {
    ssNone = 0,
    ssShift = 1,
    ssAlt = 2,
    ssCtrl = 4,
};

enum class MouseButton { Left, Right, Middle };

} // namespace vidora::toolkit
