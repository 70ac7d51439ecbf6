// Conversion between the program's UTF-16 text and the system's ANSI code
// page, the encoding of text inside list files. The standard conversion is
// used both ways: characters the code page lacks become their best-fit
// counterpart or the code page's default character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace opcreg {

// The longest run of whole characters of text whose encoding fits in
// capacity bytes: a cut never falls inside a character.
std::string EncodeAnsi(std::wstring_view text, std::size_t capacity);

std::wstring DecodeAnsi(std::string_view bytes);

}  // namespace opcreg
