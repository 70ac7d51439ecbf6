#include "platform/numbers.h"

namespace opcreg {
namespace {

std::wstring Digits(std::uint64_t n, unsigned base, std::size_t width) {
    wchar_t digits[64];  // a 64-bit number in base 2 or more, written from the end
    wchar_t* first = digits + 64;
    do {
        *--first = L"0123456789abcdef"[n % base];
        n /= base;
    } while (n != 0);
    const std::size_t count = static_cast<std::size_t>(digits + 64 - first);
    return std::wstring(width > count ? width - count : 0, L'0').append(first, count);
}

}  // namespace

std::wstring Decimal(std::uint64_t n, std::size_t width) { return Digits(n, 10, width); }

std::wstring Hexadecimal(std::uint64_t n, std::size_t width) { return Digits(n, 16, width); }

}  // namespace opcreg
