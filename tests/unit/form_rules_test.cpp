#include "ui/form_rules.h"

#include <gtest/gtest.h>

namespace opcreg {
namespace {

TEST(ScaleLength, RoundsHalvesAwayFromZeroWithoutOverflow) {
    struct Case {
        int value, numerator, denominator, expected;
    };
    const Case cases[] = {
        {625, 13, 13, 625},
        {625, 16, 13, 769},   // 769.23
        {41, 16, 13, 50},     // 50.46
        {41, 19, 13, 60},     // 59.92
        {-24, 120, 96, -30},  // a font height at 120 pixels per inch
        {-11, 144, 96, -17},  // -16.5: away from zero
        {3, 1, 2, 2},         // 1.5
        {1'000'000'000, 3, 4, 750'000'000},  // the product needs 64 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleLength(c.value, c.numerator, c.denominator), c.expected)
            << c.value << " * " << c.numerator << " / " << c.denominator;
}

}  // namespace
}  // namespace opcreg
