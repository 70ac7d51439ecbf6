// Drives a program as a user would and records what appeared on screen: the
// process's top-level windows with their children, the message boxes, how the
// process ended and how long it lived.
//
// The program is started with the command line built by the caller (only the
// program's own quoted path is put in front of it), then watched by polling
// EnumWindows, filtered by the child's process id, every couple of
// milliseconds until it exits or the run's timeout passes; a process still
// alive then is killed and the run reports that it did not exit. Every wait
// has a timeout. A window is read for as long as it exists: a box that the
// program takes away at once may be found empty at first, or only while it
// is being torn down. A box found without its message has its text controls
// asked for it, which the program answers as the box's loop starts.
#pragma once

#include "app/MainU.h"
#include "platform/win.h"
#include "ui/forms.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace opcreg::probe {

using Millis = std::chrono::milliseconds;

// The window classes a run is judged by: the program's window and its panel,
// as the program names them, and a message box with its parts.
inline constexpr const wchar_t* kMainWindowClass = TForm1::kWindowClass;
inline constexpr const wchar_t* kPanelClass = opcreg::kPanelClass;
inline constexpr wchar_t kBoxClass[] = L"#32770";
inline constexpr wchar_t kBoxTextClass[] = L"Static";
inline constexpr wchar_t kButtonClass[] = L"Button";

struct ChildSeen {
    HWND handle = nullptr;
    std::wstring className;
    std::wstring text;
    bool visible = false;
    RECT rect{};          // in the parent's client coordinates
    bool iconStyle = false;  // a static control made to hold an icon
    bool showsIcon = false;  // such a control of a box that holds one
};

// One top-level window over the run. The snapshot fields hold the last state
// read while the window was visible (or the last one at all, if it never was
// visible); its text and message are the last ones read that were not empty,
// in any state.
struct WindowSeen {
    HWND handle = nullptr;
    unsigned long processId = 0;  // the process the window belongs to
    std::wstring program;         // that process's file name, where it is not the run's
    std::wstring className;
    std::wstring text;
    bool everVisible = false;
    Millis firstSeenAt{0};                 // since the process was started, shown or not
    Millis lastUnseenAt{0};                // the look before, which did not find it
    std::optional<Millis> firstVisibleAt;  // likewise
    SIZE client{};
    SIZE outer{};
    LONG style = 0;
    bool zoomed = false;
    bool iconic = false;
    std::vector<ChildSeen> children;
    // The texts of its static controls, without the empty ones: a box's message.
    std::vector<std::wstring> message;

    // The first child of the class, or null.
    const ChildSeen* Child(const std::wstring& childClass) const;
    const std::vector<std::wstring>& StaticTexts() const { return message; }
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
    // Watch the top-level windows of every process that come up during the
    // run, not only the program's own: a console program it starts shows its
    // window through the console host, an installer's actions run in
    // processes of their own. Windows that were there before the start are
    // left out.
    bool everyProcess = false;
    // Started without the probe's console (harness::StartOptions::detached).
    bool detached = false;
    Millis timeout{15000};
};

struct Observation {
    bool started = false;
    unsigned long processId = 0;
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

    // When the program's first window or box was found, shown or not, since
    // the start: the window is made before its timer is set, so the program's
    // own life is counted from here, without the process's start-up.
    std::optional<Millis> firstWindowAt;
    // The look before, which did not find it: the window came between the
    // two, and a watcher that a busy machine holds up looks seldom.
    std::optional<Millis> firstWindowUnseenAt;
    // The time from the first window to at (to the end, by default), the
    // least it can have been; zero when no window was found.
    Millis SinceFirstWindow(std::optional<Millis> at = std::nullopt) const;
    // The most it can have been: from the look before the first window.
    Millis MostSinceFirstWindow() const;

    // The top-level windows of a class.
    std::vector<const WindowSeen*> OfClass(const std::wstring& windowClass) const;
    std::vector<const WindowSeen*> VisibleBoxes() const;
    // The boxes that were seen shown or were read with a message: a box the
    // program took away at once may have been read only while it went.
    std::vector<const WindowSeen*> Boxes() const;
    const WindowSeen* MainWindow() const;  // the first of kMainWindowClass, or null
    bool MainWindowShown() const;
};

std::ostream& operator<<(std::ostream& out, const Observation& seen);

Observation Run(const RunOptions& options);

// Whether the process has a top-level window of the class now, shown or not.
bool HasWindow(unsigned long processId, const wchar_t* windowClass);

// Each argument in double quotes, separated by blanks. No escaping: the
// program knows none, and no argument here holds a quote.
std::wstring Quoted(const std::vector<std::wstring>& arguments);
}  // namespace opcreg::probe
