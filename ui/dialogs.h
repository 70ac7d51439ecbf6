// Blocking message boxes, captioned with the application title. They run
// their own message loop, so window timers keep firing while they are open.
#pragma once

#include <string>
#include <string_view>

namespace opcreg {

// A plain message: one OK button, no icon. The system's task dialog where the
// program runs with visual styles, a message box otherwise.
void ShowMessage(const std::wstring& text);

// The error display: message with a full stop added by WithFullStop, the
// error icon and one OK button.
void ShowErrorBox(std::wstring_view message);

// The text the error display shows for a message: a "." is appended when the
// last character's code is above that of "." itself, so a message that
// already ends in punctuation, a quote or a space is left alone.
std::wstring WithFullStop(std::wstring_view message);

}  // namespace opcreg
