/*
 * Scales lengths in 64-bit arithmetic, with any negative sign moved to the product.
 */
#include "ui/form_rules.h"

#include <cstdint>

namespace opcreg {

int ScaleLength(int value, int numerator, int denominator) {
    std::int64_t product = std::int64_t{value} * numerator;
    std::int64_t divisor = denominator;
    if (divisor < 0) {
        product = -product;
        divisor = -divisor;
    }
    const std::int64_t half = divisor / 2;
    // -5 * 1 / 2: half is 1, so -((5 + 1) / 2) gives -3.
    const std::int64_t rounded = product >= 0 ? (product + half) / divisor : -((-product + half) / divisor);
    return static_cast<int>(rounded);
}

}  // namespace opcreg
