// Output of the console tools.
#pragma once

#include <string>

namespace opcreg {

// To a console as text; to a file or pipe as UTF-8.
void Print(const std::wstring& text);
// The same, to standard error: reasons a tool could not do its work.
void PrintError(const std::wstring& text);

}  // namespace opcreg
