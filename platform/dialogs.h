// Blocking message boxes, captioned with the application title. They run
// their own message loop, so window timers keep firing while they are open.
#pragma once

#include <string>

namespace opcreg {

// A plain message: one OK button, no icon. The system's task dialog where the
// program runs with visual styles, a message box otherwise.
void ShowMessage(const std::wstring& text);

// An error: the error icon and one OK button.
void ShowErrorBox(const std::wstring& text);

}  // namespace opcreg
