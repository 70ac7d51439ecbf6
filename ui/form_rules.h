// The window layer's arithmetic, which needs no window: kept apart so that it
// reads and tests on its own.
#pragma once

namespace opcreg {

// value * numerator / denominator, rounded to the nearest integer with halves
// away from zero, as the system's MulDiv rounds; the product does not
// overflow. denominator must not be 0.
int ScaleLength(int value, int numerator, int denominator);

}  // namespace opcreg
