/*
 * Runs one table of numbers and widths through both Decimal and Hexadecimal, so each row pins the
 * padding of the two bases together.
 */
#include "platform/numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace opcreg {
namespace {

TEST(Numbers, AreWrittenWithTheirZerosInFrontUpToTheWidth) {
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t n;
        std::size_t width;
        const wchar_t* decimal;
        const wchar_t* hexadecimal;
    };
    // The width is a minimum, never a cut: 2026 is 7ea in hexadecimal, so width 4 adds one zero
    // there and none in decimal, while width 2 leaves both whole.
    for (const Case& c : {Case{0, 1, L"0", L"0"}, Case{0, 3, L"000", L"000"}, Case{7, 2, L"07", L"07"},
                          Case{2026, 4, L"2026", L"07ea"}, Case{2026, 2, L"2026", L"7ea"},
                          Case{31, 16, L"0000000000000031", L"000000000000001f"},
                          Case{kMost, 1, L"18446744073709551615", L"ffffffffffffffff"}}) {
        EXPECT_EQ(Decimal(c.n, c.width), c.decimal) << c.n << " in " << c.width;
        EXPECT_EQ(Hexadecimal(c.n, c.width), c.hexadecimal) << c.n << " in " << c.width;
    }
}

}  // namespace
}  // namespace opcreg
