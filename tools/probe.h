// Drives a program as a user would and records what appeared on screen: the process's top-level windows with their children, the message
// boxes, how the process ended and how long it lived.
//
// The program is started with CreateProcessW and a command line built by the
// caller (only the program's own quoted path is put in front of it), then
// watched by polling EnumWindows, filtered by the child's process id, until it
// exits or the run's timeout passes; a process still alive then is killed and
// the run reports that it did not exit. Every wait has a timeout.
#pragma once

#include "platform/win.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace opcreg::probe {

using Millis = std::chrono::milliseconds;

struct ChildSeen {
    std::wstring className;
    std::wstring text;
    bool visible = false;
    RECT rect{};          // in the parent's client coordinates
    bool showsIcon = false;  // a static control that holds an icon
};

// One top-level window over the run. The snapshot fields hold the last state
// read while the window was visible and whole (or the last one at all, if it
// never was visible).
struct WindowSeen {
    HWND handle = nullptr;
    std::wstring className;
    std::wstring text;
    bool everVisible = false;
    std::optional<Millis> firstVisibleAt;  // since the process was started
    SIZE client{};
    SIZE outer{};
    LONG style = 0;
    bool zoomed = false;
    bool iconic = false;
    std::vector<ChildSeen> children;

    // The first child of the class, or null.
    const ChildSeen* Child(const std::wstring& childClass) const;
    // Texts of the static controls, without the empty ones: a box's message.
    std::vector<std::wstring> StaticTexts() const;
    int Buttons() const;
    bool HasIcon() const;
};

struct RunOptions {
    // The command line after the program's own path, passed as written.
    std::wstring program;  // a Windows path
    std::wstring arguments;
    std::wstring currentDirectory;  // empty: the test's own
    // Answer each message box with OK as soon as it shows its text.
    bool answerBoxes = false;
    // Send WM_CLOSE to the main window as soon as it is visible.
    bool closeWindow = false;
    // After the main window is visible, ask for this outer size by SetWindowPos
    // and read the window again.
    std::optional<SIZE> resizeTo;
    // The show state handed over in STARTUPINFO (STARTF_USESHOWWINDOW).
    std::optional<WORD> showCommand;
    Millis timeout{15000};
};

struct Observation {
    bool started = false;
    DWORD startError = 0;
    bool exited = false;
    DWORD exitCode = 0;
    Millis lifetime{0};
    // When the probe answered a box or closed the window, since the start.
    std::optional<Millis> boxAnsweredAt;
    std::optional<Millis> windowClosedAt;
    // The main window as read right after the SetWindowPos of resizeTo.
    std::optional<WindowSeen> afterResize;
    std::vector<WindowSeen> windows;  // in the order first seen

    // The top-level windows of a class; boxes are "#32770".
    std::vector<const WindowSeen*> OfClass(const std::wstring& windowClass) const;
    std::vector<const WindowSeen*> VisibleBoxes() const;
    const WindowSeen* MainWindow() const;  // the first "TForm1", or null
    bool MainWindowShown() const;
};

std::ostream& operator<<(std::ostream& out, const Observation& seen);

Observation Run(const RunOptions& options);

// Each argument in double quotes, separated by blanks. No escaping: the
// program knows none, and no argument here holds a quote.
std::wstring Quoted(const std::vector<std::wstring>& arguments);


}  // namespace opcreg::probe
