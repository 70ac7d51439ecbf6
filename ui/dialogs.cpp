/*
 * Shows the program's messages and waits for the user. ShowMessage looks the task dialog up at run
 * time and falls back to MessageBoxW when the library, the export or the call itself fails;
 * ShowErrorBox goes straight to MessageBoxW, with its text passed through WithFullStop.
 */
#include "ui/dialogs.h"

#include "platform/process.h"
#include "platform/win.h"

#include <commctrl.h>

namespace opcreg {

void ShowMessage(const std::wstring& text) {
    const std::wstring title = ApplicationTitle();
    // Only version 6 of the common controls, which the manifest asks for,
    // exports the task dialog.
    using TaskDialogFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
    if (HMODULE comctl = ::GetModuleHandleW(L"comctl32.dll") ? ::GetModuleHandleW(L"comctl32.dll")
                                                             : ::LoadLibraryW(L"comctl32.dll")) {
        if (auto taskDialog = reinterpret_cast<TaskDialogFn>(
                reinterpret_cast<void*>(::GetProcAddress(comctl, "TaskDialogIndirect")))) {
            TASKDIALOGCONFIG config{};
            config.cbSize = sizeof config;
            config.hwndParent = ::GetActiveWindow();
            config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
            config.dwCommonButtons = TDCBF_OK_BUTTON;
            config.pszWindowTitle = title.c_str();
            config.pszContent = text.c_str();
            // A task dialog that fails has shown nothing, so control goes on to the message box
            // below.
            if (SUCCEEDED(taskDialog(&config, nullptr, nullptr, nullptr))) return;
        }
    }
    ::MessageBoxW(::GetActiveWindow(), text.c_str(), title.c_str(), MB_OK | MB_TASKMODAL);
}

void ShowErrorBox(std::wstring_view message) {
    ::MessageBoxW(::GetActiveWindow(), WithFullStop(message).c_str(), ApplicationTitle().c_str(),
                  MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

std::wstring WithFullStop(std::wstring_view message) {
    std::wstring text(message);
    // "Done" ends in code 101, above 46, and becomes "Done."; "(done)" ends in 41 and stays. The
    // test for empty comes first because back() needs a character.
    if (!text.empty() && static_cast<unsigned>(text.back()) > L'.') text += L'.';
    return text;
}

}  // namespace opcreg
