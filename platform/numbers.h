// Numbers written out for messages, names and logs. Done here rather than by
// the C library's formatting, which brings its floating-point printing into
// every program that formats a single integer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace opcreg {

// n in decimal, with zeros in front up to width digits.
std::wstring Decimal(std::uint64_t n, std::size_t width = 1);
// n in lower-case hexadecimal, with zeros in front up to width digits.
std::wstring Hexadecimal(std::uint64_t n, std::size_t width = 1);

}  // namespace opcreg
