// Conversions of the program's UTF-16 text: to and from the system's ANSI
// code page, the encoding of text inside list files, and to and from UTF-8,
// the encoding of the standard library's messages and of the tools' output.
// The system's conversions are used: characters the ANSI code page lacks
// become their best-fit counterpart or the code page's default character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace opcreg {

// The longest run of whole characters of text whose encoding fits in
// capacity bytes: a cut never falls inside a character.
std::string EncodeAnsi(std::wstring_view text, std::size_t capacity);

std::wstring DecodeAnsi(std::string_view bytes);

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view bytes);
// bytes as UTF-8 text, into out (its room is reused): false, with out
// unspecified, where they are not UTF-8 (a byte no sequence has, a sequence
// cut short, an encoded surrogate), which FromUtf8 would replace silently.
bool FromUtf8Strictly(std::string_view bytes, std::wstring& out);

}  // namespace opcreg
