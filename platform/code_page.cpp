#include "platform/code_page.h"

#include "platform/win.h"

namespace opcreg {
namespace {

std::string Encode(UINT codePage, std::wstring_view text) {
    if (text.empty()) return {};
    // One call where the text fits the most any code page needs per UTF-16
    // unit (three bytes), the usual case; a second only where it does not.
    // A text of a field's size is encoded on the stack: a batch encodes
    // thousands, and the heap would cost each as much as the conversion.
    char small[256];
    std::string large;
    const bool fits = text.size() * 3 <= sizeof small;
    if (!fits) large.resize(text.size() * 3);
    char* out = fits ? small : large.data();
    const int room = static_cast<int>(fits ? sizeof small : large.size());
    int n = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out, room, nullptr,
                                  nullptr);
    if (n == 0) {
        n = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                  nullptr);
        large.assign(static_cast<std::size_t>(n), '\0');
        ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), large.data(), n, nullptr,
                              nullptr);
        return large;
    }
    if (!fits) {
        large.resize(static_cast<std::size_t>(n));
        return large;
    }
    return std::string(small, static_cast<std::size_t>(n));
}

// One call: neither UTF-8 nor an ANSI code page takes fewer bytes than
// UTF-16 takes units, so the text fits in as many units as it has bytes.
bool Decode(UINT codePage, DWORD flags, std::string_view bytes, std::wstring& out) {
    out.resize(bytes.size());
    if (bytes.empty()) return true;
    const int n = ::MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(),
                                        static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(n));
    return n != 0;
}

std::wstring Decode(UINT codePage, std::string_view bytes) {
    std::wstring out;
    Decode(codePage, 0, bytes, out);
    return out;
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c < 0xE000; }

}  // namespace

std::string EncodeAnsi(std::wstring_view text, std::size_t capacity) {
    std::string whole = Encode(CP_ACP, text);
    if (whole.size() <= capacity) return whole;
    // Too long: find the cut character by character, so that it lands between
    // characters whatever the code page's widths are.
    std::string kept;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t units = IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]) ? 2 : 1;
        std::string one = Encode(CP_ACP, text.substr(i, units));
        if (kept.size() + one.size() > capacity) break;
        kept += one;
        i += units;
    }
    return kept;
}

std::wstring DecodeAnsi(std::string_view bytes) { return Decode(CP_ACP, bytes); }

std::string ToUtf8(std::wstring_view text) { return Encode(CP_UTF8, text); }

std::wstring FromUtf8(std::string_view bytes) { return Decode(CP_UTF8, bytes); }

bool FromUtf8Strictly(std::string_view bytes, std::wstring& out) {
    return Decode(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, out);
}

}  // namespace opcreg
