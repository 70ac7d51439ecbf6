#include "harness/probe.h"

#include "harness/child_process.h"
#include "platform/code_page.h"

#include <algorithm>
#include <map>
#include <set>

namespace opcreg::probe {
namespace {

using Clock = std::chrono::steady_clock;

// Often enough to read a box that lives a few milliseconds.
constexpr DWORD kPollMs = 2;

std::wstring ClassOf(HWND window) {
    wchar_t name[256];
    int n = ::GetClassNameW(window, name, 256);
    return std::wstring(name, n > 0 ? n : 0);
}

// Read from what the system keeps of the window, never asked of the program
// (as its length would be): a program building a box answers nothing until
// the box's loop runs, and a poll must not wait for that.
std::wstring TextOf(HWND window) {
    std::wstring text(4096, L'\0');
    int n = ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(n > 0 ? n : 0);
    return text;
}

SIZE SizeOf(const RECT& r) { return {r.right - r.left, r.bottom - r.top}; }

bool IsIconControl(HWND control) {
    return (::GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
}

// Whether the icon control holds an icon: the one question that needs the
// program's answer, so it is asked only of a box in its modal loop (its
// message set and shown), once: a box still being built would keep every
// poll waiting until it is taken away.
bool ShowsIcon(HWND control) {
    DWORD_PTR icon = 0;
    return ::SendMessageTimeoutW(control, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 200, &icon) && icon != 0;
}

BOOL CALLBACK ReadChild(HWND child, LPARAM param) {
    auto* parent = reinterpret_cast<WindowSeen*>(param);
    ChildSeen c;
    c.handle = child;
    c.className = ClassOf(child);
    c.text = TextOf(child);
    c.visible = ::IsWindowVisible(child) != FALSE;
    c.iconStyle = c.className == kBoxTextClass && IsIconControl(child);
    RECT bounds{};
    ::GetWindowRect(child, &bounds);
    ::MapWindowPoints(nullptr, parent->handle, reinterpret_cast<POINT*>(&bounds), 2);
    c.rect = bounds;
    parent->children.push_back(std::move(c));
    return TRUE;
}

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
    ::EnumChildWindows(window, ReadChild, reinterpret_cast<LPARAM>(&seen));
    for (const ChildSeen& c : seen.children)
        if (c.className == kBoxTextClass && !c.text.empty()) seen.message.push_back(c.text);
    return seen;
}

struct ProcessFilter {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK KeepIfOfProcess(HWND window, LPARAM param) {
    auto* filter = reinterpret_cast<ProcessFilter*>(param);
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

BOOL CALLBACK KeepAll(HWND window, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

std::vector<HWND> AllTopWindows() {
    std::vector<HWND> found;
    ::EnumWindows(KeepAll, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The file name of a process's program; empty once it has gone.
std::wstring ProgramOf(DWORD processId) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process) return L"";
    std::wstring path(MAX_PATH, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    const bool named = ::QueryFullProcessImageNameW(process, 0, path.data(), &size);
    ::CloseHandle(process);
    path.resize(named ? size : 0);
    return path.substr(path.find_last_of(L"\\/") + 1);
}

class Watch {
public:
    Watch(const RunOptions& options, harness::Process& process, Clock::time_point start,
          std::set<HWND> before)
        : options_(options), process_(process), start_(start), before_(std::move(before)) {}

    Observation Finish() {
        for (;;) {
            const bool ended = process_.Ended(boxBeingBuilt_ ? 0 : kPollMs);
            boxBeingBuilt_ = false;
            const Millis now = Elapsed();
            if (ended) {
                seen_.exited = true;
                seen_.lifetime = now;
                seen_.exitCode = process_.ExitCode();
                break;
            }
            if (now > options_.timeout) {
                process_.Kill();
                seen_.lifetime = now;
                break;
            }
            Poll(now);
            Act(now);
            lastPollAt_ = now;
        }
        for (const WindowSeen& w : seen_.windows)
            if ((w.className == kMainWindowClass || w.className == kBoxClass) &&
                (!seen_.firstWindowAt || w.firstSeenAt < *seen_.firstWindowAt)) {
                seen_.firstWindowAt = w.firstSeenAt;
                seen_.firstWindowUnseenAt = w.lastUnseenAt;
            }
        return std::move(seen_);
    }

private:
    Millis Elapsed() const { return std::chrono::duration_cast<Millis>(Clock::now() - start_); }

    WindowSeen& Entry(HWND window, Millis now) {
        auto it = std::find_if(seen_.windows.begin(), seen_.windows.end(),
                               [&](const WindowSeen& w) { return w.handle == window; });
        if (it != seen_.windows.end()) return *it;
        seen_.windows.emplace_back();
        WindowSeen& entry = seen_.windows.back();
        entry.handle = window;
        entry.firstSeenAt = now;
        entry.lastUnseenAt = lastPollAt_;
        ::GetWindowThreadProcessId(window, &entry.processId);
        if (entry.processId != process_.Id()) entry.program = ProgramOf(entry.processId);
        return entry;
    }

    void Poll(Millis now) {
        // Boxes first, and a hidden window that is no box at most every
        // kHiddenReadMs: on a busy machine a poll takes long, and a box may
        // live only a few of them.
        constexpr Millis kHiddenReadMs{20};
        std::vector<HWND> windows = options_.everyProcess ? AllTopWindows() : TopWindowsOf(process_.Id());
        std::erase_if(windows, [&](HWND w) { return before_.contains(w); });
        std::stable_partition(windows.begin(), windows.end(), [](HWND w) { return ClassOf(w) == kBoxClass; });
        for (HWND window : windows) {
            const bool visible = ::IsWindowVisible(window) != FALSE;
            WindowSeen& entry = Entry(window, now);
            Millis& lastRead = lastRead_[window];
            if (!visible && entry.className != kBoxClass && !entry.className.empty() && now - lastRead < kHiddenReadMs)
                continue;
            lastRead = now;
            if (entry.className == kBoxClass && entry.message.empty()) {
                // The program's own answer: kept, though the box may go at once.
                if (!AskMessage(window, entry.message) && now - entry.firstSeenAt < kBuildMs) {
                    // Still being built: nothing worth a whole reading yet.
                    boxBeingBuilt_ = true;
                    continue;
                }
            }
            WindowSeen reading = ReadWindow(window);
            // The state on record is the last one read while the window was
            // visible before and after the reading: a window torn down at
            // exit hides, then loses its children and their texts. Its texts
            // are the last ones that were not empty, whatever the state: a
            // box may be read before its message is set, or only while it
            // goes.
            const bool wasVisible = entry.everVisible;
            std::wstring caption = reading.text.empty() ? entry.text : reading.text;
            std::vector<std::wstring> message = reading.message.empty() ? entry.message : reading.message;
            // A window destroyed while it was read says nothing.
            if (!::IsWindow(window) || reading.className.empty()) continue;
            if (visible ? ::IsWindowVisible(window) != FALSE : !wasVisible) {
                reading.processId = entry.processId;
                reading.program = std::move(entry.program);
                reading.firstSeenAt = entry.firstSeenAt;
                reading.lastUnseenAt = entry.lastUnseenAt;
                reading.firstVisibleAt = entry.firstVisibleAt;
                entry = std::move(reading);
            }
            entry.text = std::move(caption);
            entry.message = std::move(message);
            entry.everVisible = wasVisible || visible;
            if (visible && !entry.firstVisibleAt) entry.firstVisibleAt = now;
            if (entry.className == kBoxClass) NoteIcon(entry, visible);
        }
    }

    // A box that comes after the program's timer has fired goes as soon as its
    // message loop starts, and a reading may never find its message set. Its
    // text controls are asked instead: the program answers at the loop's first
    // look into its queue, with the box built and before the timer's message.
    // A box without a text control yet (false) is looked at again at once, so
    // as to ask before that first look, for as long as a box takes to be built
    // (tens of ms).
    static constexpr Millis kBuildMs{500};

    static bool AskMessage(HWND box, std::vector<std::wstring>& message) {
        bool asked = false;
        for (HWND c = ::FindWindowExW(box, nullptr, kBoxTextClass, nullptr); c;
             c = ::FindWindowExW(box, c, kBoxTextClass, nullptr)) {
            if (IsIconControl(c)) continue;
            asked = true;
            std::wstring text(4096, L'\0');
            DWORD_PTR length = 0;
            if (::SendMessageTimeoutW(c, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                                      SMTO_ABORTIFHUNG, 500, &length) &&
                length > 0) {
                text.resize(std::min<std::size_t>(length, text.size() - 1));
                message.push_back(std::move(text));
            }
        }
        return asked;
    }

    // Asks whether a box shows an icon once it is shown with its message,
    // until it says yes (a few times at most: its icon may be set after its
    // text), and marks the answer on every later reading.
    static constexpr int kIconAsks = 5;

    bool IconSettled(HWND box) const {
        return std::any_of(icons_.begin(), icons_.end(),
                           [&](const Icon& i) { return i.box == box && (i.shows || i.asked >= kIconAsks); });
    }

    void NoteIcon(WindowSeen& box, bool visible) {
        auto known = std::find_if(icons_.begin(), icons_.end(), [&](const Icon& i) { return i.box == box.handle; });
        if (known == icons_.end()) known = icons_.insert(icons_.end(), {box.handle, false, 0});
        if (!known->shows && known->asked < kIconAsks && visible && !box.StaticTexts().empty()) {
            ++known->asked;
            for (const ChildSeen& c : box.children)
                known->shows = known->shows || (c.iconStyle && ShowsIcon(c.handle));
        }
        for (ChildSeen& c : box.children)
            c.showsIcon = known->shows && c.iconStyle;
    }

    void Act(Millis now) {
        for (WindowSeen& w : seen_.windows) {
            if (!::IsWindow(w.handle) || !::IsWindowVisible(w.handle)) continue;
            // Only once it was read while visible: what it showed is on record,
            // its icon too.
            if (options_.answerBoxes && w.className == kBoxClass && w.everVisible && !w.StaticTexts().empty() &&
                IconSettled(w.handle) &&
                std::find(answered_.begin(), answered_.end(), w.handle) == answered_.end()) {
                answered_.push_back(w.handle);
                if (!seen_.boxAnsweredAt) seen_.boxAnsweredAt = Elapsed();
                DWORD_PTR result = 0;
                ::SendMessageTimeoutW(w.handle, WM_COMMAND, IDOK, 0, SMTO_ABORTIFHUNG, 2000, &result);
            }
            if (w.className != kMainWindowClass) continue;
            if (options_.resizeTo && !resizeAskedAt_) {
                resizeAskedAt_ = now;
                ::SetWindowPos(w.handle, nullptr, 0, 0, options_.resizeTo->cx, options_.resizeTo->cy,
                               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            } else if (resizeAskedAt_ && !seen_.afterResize && now - *resizeAskedAt_ >= Millis(150)) {
                // Time for the program to answer the size change its own way.
                seen_.afterResize = ReadWindow(w.handle);
            }
            if (options_.closeWindow && !seen_.windowClosedAt) {
                seen_.windowClosedAt = Elapsed();
                DWORD_PTR result = 0;
                ::SendMessageTimeoutW(w.handle, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
            }
        }
    }

    const RunOptions& options_;
    harness::Process& process_;
    Clock::time_point start_;
    std::set<HWND> before_;
    Observation seen_;
    std::vector<HWND> answered_;
    struct Icon {
        HWND box;
        bool shows;
        int asked;
    };
    std::vector<Icon> icons_;
    std::map<HWND, Millis> lastRead_;
    Millis lastPollAt_{0};  // when the last look began; before the first, the start
    std::optional<Millis> resizeAskedAt_;
    bool boxBeingBuilt_ = false;
};

}  // namespace

const ChildSeen* WindowSeen::Child(const std::wstring& childClass) const {
    for (const ChildSeen& c : children)
        if (c.className == childClass) return &c;
    return nullptr;
}

int WindowSeen::Buttons() const {
    return static_cast<int>(
        std::count_if(children.begin(), children.end(), [](const ChildSeen& c) { return c.className == kButtonClass; }));
}

bool WindowSeen::HasIcon() const {
    return std::any_of(children.begin(), children.end(), [](const ChildSeen& c) { return c.showsIcon; });
}

std::vector<const WindowSeen*> Observation::OfClass(const std::wstring& windowClass) const {
    std::vector<const WindowSeen*> found;
    for (const WindowSeen& w : windows)
        if (w.className == windowClass) found.push_back(&w);
    return found;
}

std::vector<const WindowSeen*> Observation::VisibleBoxes() const {
    std::vector<const WindowSeen*> boxes;
    for (const WindowSeen* w : OfClass(kBoxClass))
        if (w->everVisible) boxes.push_back(w);
    return boxes;
}

std::vector<const WindowSeen*> Observation::Boxes() const {
    std::vector<const WindowSeen*> boxes;
    for (const WindowSeen* w : OfClass(kBoxClass))
        if (w->everVisible || !w->StaticTexts().empty()) boxes.push_back(w);
    return boxes;
}

Millis Observation::SinceFirstWindow(std::optional<Millis> at) const {
    return firstWindowAt ? at.value_or(lifetime) - *firstWindowAt : Millis(0);
}

Millis Observation::MostSinceFirstWindow() const {
    return firstWindowUnseenAt ? lifetime - *firstWindowUnseenAt : Millis(0);
}

const WindowSeen* Observation::MainWindow() const {
    auto forms = OfClass(kMainWindowClass);
    return forms.empty() ? nullptr : forms.front();
}

bool Observation::MainWindowShown() const {
    auto forms = OfClass(kMainWindowClass);
    return std::any_of(forms.begin(), forms.end(), [](const WindowSeen* w) { return w->everVisible; });
}

std::ostream& operator<<(std::ostream& out, const Observation& seen) {
    out << "\n  run: ";
    if (!seen.started) return out << "not started, error " << seen.startError << "\n";
    if (seen.exited)
        out << "exit code " << seen.exitCode;
    else
        out << "did not exit, killed";
    out << " after " << seen.lifetime.count() << " ms";
    if (seen.firstWindowAt)
        out << ", " << seen.SinceFirstWindow().count() << " to " << seen.MostSinceFirstWindow().count()
            << " ms after its first window";
    if (seen.boxAnsweredAt) out << "; box answered at " << seen.boxAnsweredAt->count() << " ms";
    if (seen.windowClosedAt) out << "; window closed at " << seen.windowClosedAt->count() << " ms";
    out << "\n";
    for (const WindowSeen& w : seen.windows) {
        out << "  window '" << ToUtf8(w.className) << "' \"" << ToUtf8(w.text) << "\" "
            << (w.everVisible ? "visible" : "never visible") << ", found at " << w.firstSeenAt.count()
            << " ms (not at " << w.lastUnseenAt.count() << ")";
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
        if (!line.empty()) line += L' ';
        line += L'"' + a + L'"';
    }
    return line;
}

Observation Run(const RunOptions& options) {
    harness::StartOptions start;
    start.currentDirectory = options.currentDirectory;
    start.showCommand = options.showCommand;
    start.detached = options.detached;
    std::set<HWND> before;
    if (options.everyProcess) {
        const std::vector<HWND> windows = AllTopWindows();
        before.insert(windows.begin(), windows.end());
    }
    const auto startedAt = Clock::now();
    unsigned long error = 0;
    std::optional<harness::Process> process = harness::Process::Start(options.program, options.arguments, start, &error);
    if (!process) {
        Observation failed;
        failed.startError = error;
        return failed;
    }
    Watch watch(options, *process, startedAt, std::move(before));
    Observation seen = watch.Finish();
    seen.started = true;
    seen.processId = process->Id();
    return seen;
}

bool HasWindow(unsigned long processId, const wchar_t* windowClass) {
    const std::vector<HWND> windows = TopWindowsOf(processId);
    return std::any_of(windows.begin(), windows.end(), [&](HWND w) { return ClassOf(w) == windowClass; });
}

}  // namespace opcreg::probe
