/*
 * Run starts the program and hands its process handle to a Watch, whose Finish loop repeats three
 * steps: wait briefly for exit, Poll, Act. Poll merges fresh readings of the process's top-level
 * windows into one record per window handle. Act then works from those records, answering boxes,
 * resizing or closing, so it must come after Poll in a pass. One Observation collects the results
 * and moves out at the end; its query methods and the stream output only read it.
 */
#include "tools/probe.h"

#include "platform/code_page.h"

#include <algorithm>

namespace opcreg::probe {
namespace {

using Clock = std::chrono::steady_clock;

std::wstring ClassOf(HWND window) {
    wchar_t name[256];
    int n = ::GetClassNameW(window, name, 256);
    return std::wstring(name, n > 0 ? n : 0);
}

std::wstring TextOf(HWND window) {
    // The extra 64 characters hold the terminator and leave room for text that grows between the
    // two calls. With a reported length of 10 the buffer has 74 places, so up to 73 characters
    // fit; the resize below then cuts it to what was copied, or to nothing on failure.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 64, L'\0');
    int n = ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(n > 0 ? n : 0);
    return text;
}

SIZE SizeOf(const RECT& r) { return {r.right - r.left, r.bottom - r.top}; }

// Only asked of boxes: a busy program would make every poll wait.
bool ShowsIcon(HWND control) {
    // The static control types are numbers within the mask, not separate flags, so the masked
    // value has to be compared as a whole.
    if ((::GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) return false;
    DWORD_PTR icon = 0;
    // Two things must hold: the send returned in time, and the reply was a non-null icon. A
    // timeout therefore reads as no icon.
    return ::SendMessageTimeoutW(control, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 500, &icon) && icon != 0;
}

struct ChildWalk {
    WindowSeen* parent;
    bool isBox;
};

// EnumChildWindows also descends into children of children, so the parent's list is flat and holds
// all levels. Returning TRUE keeps the enumeration going.
BOOL CALLBACK ReadChild(HWND child, LPARAM param) {
    auto* walk = reinterpret_cast<ChildWalk*>(param);
    ChildSeen c;
    c.className = ClassOf(child);
    c.text = TextOf(child);
    c.visible = ::IsWindowVisible(child) != FALSE;
    // GetWindowRect answers in screen coordinates. Mapping from the null window, which stands for
    // the screen, converts both corners as two points, relative to the top-level window even for a
    // nested child.
    RECT bounds{};
    ::GetWindowRect(child, &bounds);
    ::MapWindowPoints(nullptr, walk->parent->handle, reinterpret_cast<POINT*>(&bounds), 2);
    c.rect = bounds;
    c.showsIcon = walk->isBox && ShowsIcon(child);
    walk->parent->children.push_back(std::move(c));
    return TRUE;
}

// Takes a single reading and leaves everVisible and firstVisibleAt at their defaults, because they
// describe the whole run. Poll fills them in; the afterResize reading keeps the defaults.
WindowSeen ReadWindow(HWND window) {
    WindowSeen seen;
    seen.handle = window;
    seen.className = ClassOf(window);
    seen.text = TextOf(window);
    RECT r{};
    ::GetClientRect(window, &r);
    seen.client = SizeOf(r);
    ::GetWindowRect(window, &r);
    seen.outer = SizeOf(r);
    seen.style = ::GetWindowLongW(window, GWL_STYLE);
    seen.zoomed = ::IsZoomed(window) != FALSE;
    seen.iconic = ::IsIconic(window) != FALSE;
    ChildWalk walk{&seen, seen.className == L"#32770"};
    ::EnumChildWindows(window, ReadChild, reinterpret_cast<LPARAM>(&walk));
    return seen;
}

struct ProcessFilter {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK KeepIfOfProcess(HWND window, LPARAM param) {
    auto* filter = reinterpret_cast<ProcessFilter*>(param);
    // Stays 0 if the window has vanished since it was enumerated, so it does not match the watched
    // process.
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid == filter->pid) filter->found.push_back(window);
    return TRUE;
}

std::vector<HWND> TopWindowsOf(DWORD processId) {
    ProcessFilter filter{processId, {}};
    ::EnumWindows(KeepIfOfProcess, reinterpret_cast<LPARAM>(&filter));
    return filter.found;
}

// Good for one run: Finish moves the collected Observation out. The options are held by reference
// and must outlive the object.
class Watch {
public:
    Watch(const RunOptions& options, const PROCESS_INFORMATION& process, Clock::time_point start)
        : options_(options), process_(process), start_(start) {}

    Observation Finish() {
        for (;;) {
            // The 10 ms wait is also the pause between polls. Exit is tested before the timeout,
            // so a process that ends just at the limit still counts as exited.
            DWORD wait = ::WaitForSingleObject(process_.hProcess, 10);
            const Millis now = Elapsed();
            if (wait == WAIT_OBJECT_0) {
                seen_.exited = true;
                seen_.lifetime = now;
                ::GetExitCodeProcess(process_.hProcess, &seen_.exitCode);
                break;
            }
            // With a timeout of 15000 ms, a pass at 15000 still polls and one at 15001 kills. The
            // limit is checked once per pass, so slow sends in Act can delay the kill.
            if (now > options_.timeout) {
                ::TerminateProcess(process_.hProcess, 0xDEAD);
                ::WaitForSingleObject(process_.hProcess, 5000);
                // This is the time the kill was decided; the wait of up to 5 seconds for the
                // process to go is not included. exited stays false.
                seen_.lifetime = now;
                break;
            }
            Poll(now);
            Act(now);
        }
        // A member is not moved implicitly on return; without std::move the whole record would be
        // copied.
        return std::move(seen_);
    }

private:
    Millis Elapsed() const { return std::chrono::duration_cast<Millis>(Clock::now() - start_); }

    // Finds the record by handle or appends an empty one. Appending may reallocate the vector, so
    // the reference is good only until the next call.
    WindowSeen& Entry(HWND window) {
        auto it = std::find_if(seen_.windows.begin(), seen_.windows.end(),
                               [&](const WindowSeen& w) { return w.handle == window; });
        if (it != seen_.windows.end()) return *it;
        seen_.windows.emplace_back();
        seen_.windows.back().handle = window;
        return seen_.windows.back();
    }

    void Poll(Millis now) {
        for (HWND window : TopWindowsOf(process_.dwProcessId)) {
            // Sampled before the reading and asked again after it, so that a window hiding in
            // between can be noticed. Once a window was recorded visible, its stored child count
            // never falls: a reading with 2 children does not replace one with 3.
            const bool visible = ::IsWindowVisible(window) != FALSE;
            WindowSeen& entry = Entry(window);
            // Keep the last visible state: a window being torn down says little.
            if (!visible && entry.everVisible) continue;
            WindowSeen now_seen = ReadWindow(window);
            // A window torn down at exit hides, then loses its children, while
            // it is being read: keep the whole reading from before.
            if (visible && entry.everVisible &&
                (!::IsWindowVisible(window) || now_seen.children.size() < entry.children.size()))
                continue;
            // The fresh reading replaces the record whole, so the history has to be carried over
            // first. A window first visible at 120 ms and read again at 340 ms keeps 120.
            if (visible) {
                now_seen.everVisible = true;
                now_seen.firstVisibleAt = entry.firstVisibleAt ? entry.firstVisibleAt : now;
            }
            entry = std::move(now_seen);
        }
    }

    void Act(Millis now) {
        for (WindowSeen& w : seen_.windows) {
            // Records outlive their windows, so a handle may be dead or hidden by now.
            if (!::IsWindow(w.handle) || !::IsWindowVisible(w.handle)) continue;
            // Only once it was read while visible: what it showed is on record.
            if (options_.answerBoxes && w.className == L"#32770" && w.everVisible && !w.StaticTexts().empty() &&
                std::find(answered_.begin(), answered_.end(), w.handle) == answered_.end()) {
                // Noted before the send, so a box that stays open or does not reply in time is not
                // answered again on the next pass.
                answered_.push_back(w.handle);
                // Only the first answer of the run is timed. The clock is read afresh because
                // polling has taken time since the pass began.
                if (!seen_.boxAnsweredAt) seen_.boxAnsweredAt = Elapsed();
                DWORD_PTR result = 0;
                ::SendMessageTimeoutW(w.handle, WM_COMMAND, IDOK, 0, SMTO_ABORTIFHUNG, 2000, &result);
            }
            if (w.className != L"TForm1") continue;
            // One request per run, made on the first pass that finds the window visible. The
            // follow-up reading needs a later pass: asked at 200 ms, it is taken on the first pass
            // that starts at 350 ms or after.
            if (options_.resizeTo && !resizeAskedAt_) {
                resizeAskedAt_ = now;
                ::SetWindowPos(w.handle, nullptr, 0, 0, options_.resizeTo->cx, options_.resizeTo->cy,
                               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            } else if (resizeAskedAt_ && !seen_.afterResize && now - *resizeAskedAt_ >= Millis(150)) {
                // Time for the program to answer the size change its own way.
                seen_.afterResize = ReadWindow(w.handle);
            }
            if (options_.closeWindow && !seen_.windowClosedAt) {
                // Records when the close was asked for, whether or not the window then goes away.
                // If the program opens a modal box while handling WM_CLOSE, the send gives up
                // after at most 2 seconds and later passes can deal with that box.
                seen_.windowClosedAt = Elapsed();
                DWORD_PTR result = 0;
                ::SendMessageTimeoutW(w.handle, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
            }
        }
    }

    const RunOptions& options_;
    PROCESS_INFORMATION process_;
    Clock::time_point start_;
    Observation seen_;
    // Handles of boxes already answered; entries stay for the whole run.
    std::vector<HWND> answered_;
    // Serves both as the mark that the resize was requested and as the start of the 150 ms wait.
    std::optional<Millis> resizeAskedAt_;
};

}  // namespace

// The class name must match exactly, including case. The pointer leads into children and is valid
// only while that vector is unchanged.
const ChildSeen* WindowSeen::Child(const std::wstring& childClass) const {
    for (const ChildSeen& c : children)
        if (c.className == childClass) return &c;
    return nullptr;
}

std::vector<std::wstring> WindowSeen::StaticTexts() const {
    std::vector<std::wstring> texts;
    for (const ChildSeen& c : children)
        if (c.className == L"Static" && !c.text.empty()) texts.push_back(c.text);
    return texts;
}

// Check boxes, radio buttons and group boxes are of class Button too and are counted.
int WindowSeen::Buttons() const {
    return static_cast<int>(
        std::count_if(children.begin(), children.end(), [](const ChildSeen& c) { return c.className == L"Button"; }));
}

// Icons are looked for only in windows of class #32770, so this is false for others.
bool WindowSeen::HasIcon() const {
    return std::any_of(children.begin(), children.end(), [](const ChildSeen& c) { return c.showsIcon; });
}

// The pointers lead into windows, so the Observation must stay alive and its list unchanged while
// they are used.
std::vector<const WindowSeen*> Observation::OfClass(const std::wstring& windowClass) const {
    std::vector<const WindowSeen*> found;
    for (const WindowSeen& w : windows)
        if (w.className == windowClass) found.push_back(&w);
    return found;
}

std::vector<const WindowSeen*> Observation::VisibleBoxes() const {
    std::vector<const WindowSeen*> boxes;
    for (const WindowSeen* w : OfClass(L"#32770"))
        if (w->everVisible) boxes.push_back(w);
    return boxes;
}

// Picks the first one recorded, even if it never became visible; MainWindowShown instead accepts
// any of them that did.
const WindowSeen* Observation::MainWindow() const {
    auto forms = OfClass(L"TForm1");
    return forms.empty() ? nullptr : forms.front();
}

bool Observation::MainWindowShown() const {
    auto forms = OfClass(L"TForm1");
    return std::any_of(forms.begin(), forms.end(), [](const WindowSeen* w) { return w->everVisible; });
}

std::ostream& operator<<(std::ostream& out, const Observation& seen) {
    out << "\n  run: ";
    // Without a start the remaining fields hold only defaults, so the error code is all there is
    // to print.
    if (!seen.started) return out << "not started, error " << seen.startError << "\n";
    if (seen.exited)
        out << "exit code " << seen.exitCode;
    else
        out << "did not exit, killed";
    out << " after " << seen.lifetime.count() << " ms";
    if (seen.boxAnsweredAt) out << "; box answered at " << seen.boxAnsweredAt->count() << " ms";
    if (seen.windowClosedAt) out << "; window closed at " << seen.windowClosedAt->count() << " ms";
    out << "\n";
    for (const WindowSeen& w : seen.windows) {
        out << "  window '" << ToUtf8(w.className) << "' \"" << ToUtf8(w.text) << "\" "
            << (w.everVisible ? "visible" : "never visible");
        if (w.firstVisibleAt) out << " from " << w.firstVisibleAt->count() << " ms";
        out << ", client " << w.client.cx << "x" << w.client.cy << ", outer " << w.outer.cx << "x" << w.outer.cy
            << "\n";
        for (const ChildSeen& c : w.children)
            out << "    child '" << ToUtf8(c.className) << "' \"" << ToUtf8(c.text) << "\" "
                << (c.visible ? "visible" : "hidden") << " at " << c.rect.left << "," << c.rect.top << " "
                << SizeOf(c.rect).cx << "x" << SizeOf(c.rect).cy << (c.showsIcon ? " icon" : "") << "\n";
    }
    return out;
}

std::wstring Quoted(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (const std::wstring& a : arguments) {
        // An empty argument still adds its pair of quotes, so the line is empty only before the
        // first one. The arguments a b and c give "a b" "c"; an empty list gives an empty line, to
        // which Run adds no blank.
        if (!line.empty()) line += L' ';
        line += L'"' + a + L'"';
    }
    return line;
}

Observation Run(const RunOptions& options) {
    const std::wstring& program = options.program;
    // Kept in a std::wstring of its own because CreateProcessW may write into the command line
    // buffer.
    std::wstring line = L"\"" + program + L"\"";
    if (!options.arguments.empty()) line += L" " + options.arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (options.showCommand) {
        // Without this flag the system ignores wShowWindow.
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = *options.showCommand;
    }
    PROCESS_INFORMATION process{};
    // Taken before the process is created, so all reported times include its creation.
    const auto start = Clock::now();
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          options.currentDirectory.empty() ? nullptr : options.currentDirectory.c_str(), &startup,
                          &process)) {
        Observation failed;
        // Read at once, before another system call can overwrite the error.
        failed.startError = ::GetLastError();
        return failed;
    }
    // These owners live until Run returns, while Watch uses raw copies of the handles; the process
    // handle must stay open until Finish is done.
    const UniqueKernelHandle thread(process.hThread);
    const UniqueKernelHandle processHandle(process.hProcess);
    Watch watch(options, process, start);
    Observation seen = watch.Finish();
    // Watch does not set this, and the stream output would report a failed start without it.
    seen.started = true;
    return seen;
}

}  // namespace opcreg::probe
