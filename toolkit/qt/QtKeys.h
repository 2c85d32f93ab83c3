#pragma once

#include "toolkit/Keys.h"

#include <Qt>

#include <cstdint>
#include <optional>

namespace vidora::toolkit {

// Qt's keys, modifiers and mouse buttons in the handlers' own terms. Pure
// functions of their arguments, so that the table is checked without a window.

// Qt's key to the handlers' virtual key code; 0 for keys they have no code for.
uint16_t VirtualKey(int key);
// The same for a key pressed with `m` held: the keypad's digits, plus and
// minus have codes of their own, told apart by Qt's keypad modifier.
uint16_t VirtualKey(int key, Qt::KeyboardModifiers m);

// The modifiers held, as the handlers' shift state.
uint8_t ShiftOf(Qt::KeyboardModifiers m);

// The handlers know three buttons; none for any other.
std::optional<MouseButton> ButtonOf(Qt::MouseButton b);

} // namespace vidora::toolkit
