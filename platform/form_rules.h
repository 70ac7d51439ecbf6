// Arithmetic and text rules of the window layer that need no window: kept
// apart so that they read and test on their own.
#pragma once

#include <string>
#include <string_view>

namespace opcreg {

// value * numerator / denominator, rounded to the nearest integer with halves
// away from zero, as the system's MulDiv rounds; the product does not
// overflow. denominator must not be 0.
int ScaleLength(int value, int numerator, int denominator);

// The text the error display shows for an error's message: a "." is appended
// when the last character's code is above that of "." itself, so a message
// that already ends in punctuation, a quote or a space is left alone.
std::wstring WithFullStop(std::wstring_view message);

}  // namespace opcreg
