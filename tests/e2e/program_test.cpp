// The program as a user meets it: started with a command line, watched from
// outside through its windows, judged by what it showed, how it ended and
// what it left on disk.
#include "server_fixture.h"

#include "platform/code_page.h"
#include "registration/object_list.h"

#include <algorithm>
#include <cwchar>
#include <functional>
#include <thread>
#include <string>
#include <vector>

namespace e2e {
namespace {

constexpr wchar_t kTitle[] = L"Насос №1";
constexpr wchar_t kKey[] = L"PUMP-1";
constexpr char kTitle1251[] = "\xCD\xE0\xF1\xEE\xF1 \xB9" "1";
constexpr wchar_t kStatus[] = L"Насос №1 | PUMP-1";
// Written here again on purpose, as an independent check of the program's own.
constexpr wchar_t kServerMissing[] = L"ОШИБКА: Предварительно необходимо установить приложение OPC СЕРВЕР!!!!";

// The timer ends every run about a second after the window began to be built.
// The program's life is counted from its first window, so that the process's
// start-up (seconds on a busy machine) does not count. Wide bounds:
// behaviour, not speed.
constexpr Millis kTimerFloor{900};
constexpr Millis kTimerCeiling{5000};

class ProgramTest : public ServerFixture {
protected:
    Observation RunWith(const std::vector<std::wstring>& arguments, RunOptions options = {}) const {
        options.arguments = Quoted(arguments);
        return RunProgram(options);
    }

    // An orderly end by the timer: status 0, about a second of life. Each
    // bound is held to what the window can have lived at the end that could
    // break it: a watcher held up by a busy machine finds the window late.
    static void ExpectTimerEnded(const Observation& seen) {
        ASSERT_TRUE(seen.exited) << seen;
        EXPECT_EQ(seen.exitCode, 0u) << seen;
        ASSERT_TRUE(seen.firstWindowAt) << seen;
        EXPECT_GE(seen.MostSinceFirstWindow(), kTimerFloor) << seen;
        EXPECT_LE(seen.SinceFirstWindow(), kTimerCeiling) << seen;
    }

    // The window as the user saw it: "SALVENTA" around a 625 x 41 panel whose
    // window text is the status text, and no message box.
    static void ExpectWindowShowed(const Observation& seen, const std::wstring& status) {
        const WindowSeen* window = seen.MainWindow();
        ASSERT_NE(window, nullptr) << seen;
        EXPECT_TRUE(window->everVisible) << seen;
        EXPECT_EQ(window->text, L"SALVENTA") << seen;
        EXPECT_EQ(window->client.cx, 625) << seen;
        EXPECT_EQ(window->client.cy, 41) << seen;
        const ChildSeen* panel = window->Child(kPanelClass);
        ASSERT_NE(panel, nullptr) << seen;
        EXPECT_TRUE(panel->visible) << seen;
        EXPECT_EQ(panel->text, status) << seen;
        EXPECT_EQ(panel->rect.left, 0) << seen;
        EXPECT_EQ(panel->rect.top, 0) << seen;
        EXPECT_EQ(panel->rect.right, 625) << seen;
        EXPECT_EQ(panel->rect.bottom, 41) << seen;
        EXPECT_TRUE(seen.VisibleBoxes().empty()) << seen;
    }

    // One box, captioned with the application title, saying text, with one
    // button and the error icon or none; the window never appeared behind it.
    static void ExpectOnlyBox(const Observation& seen, const std::wstring& text, bool errorIcon) {
        const auto boxes = seen.VisibleBoxes();
        ASSERT_EQ(boxes.size(), 1u) << seen;
        EXPECT_EQ(boxes[0]->text, L"opcreg") << seen;
        EXPECT_EQ(boxes[0]->StaticTexts(), std::vector<std::wstring>{text}) << seen;
        EXPECT_EQ(boxes[0]->Buttons(), 1) << seen;
        EXPECT_EQ(boxes[0]->HasIcon(), errorIcon) << seen;
        EXPECT_FALSE(seen.MainWindowShown()) << seen;
    }
};

TEST_F(ProgramTest, AddShowsTheNewEntryAndEndsAfterASecond) {
    InstallServer();
    const Observation seen = RunWith({kTitle, kKey, L"a"});
    ExpectTimerEnded(seen);
    ExpectWindowShowed(seen, std::wstring(kStatus) + L": З");
    EXPECT_EQ(ReadList(), Record(kTitle1251, "PUMP-1"));
    EXPECT_EQ(server_.Names(), std::vector<std::wstring>{kListName});
    EXPECT_TRUE(work_.Names().empty());
}

TEST_F(ProgramTest, AddOfAListedKeyLeavesTheListAlone) {
    InstallServer();
    const std::string list = Record("Old title", "PUMP-1");
    WriteList(list);
    const Observation seen = RunWith({kTitle, kKey, L"x"});
    ExpectTimerEnded(seen);
    ExpectWindowShowed(seen, std::wstring(kStatus) + L": У");
    EXPECT_EQ(ReadList(), list);
}

TEST_F(ProgramTest, RemovalTakesEveryEntryWithTheKey) {
    InstallServer();
    WriteList(Record("A", "PUMP-1") + Record("B", "OTHER") + Record("C", "PUMP-1"));
    const Observation seen = RunWith({kTitle, kKey, L"d"});
    ExpectTimerEnded(seen);
    ExpectWindowShowed(seen, std::wstring(kStatus) + L": Д");
    EXPECT_EQ(ReadList(), Record("B", "OTHER"));
    EXPECT_EQ(server_.Names(), std::vector<std::wstring>{kListName});
}

// An ampersand is text, not a mnemonic: the panel keeps what was registered.
TEST_F(ProgramTest, AmpersandsStayAsTheyAre) {
    InstallServer();
    const Observation seen = RunWith({L"A&B", L"K&&1", L"a"});
    ExpectTimerEnded(seen);
    ExpectWindowShowed(seen, L"A&B | K&&1: З");
    EXPECT_EQ(ReadList(), Record("A&B", "K&&1"));
}

TEST_F(ProgramTest, AnyOtherArgumentCountShowsAnEmptyPanelAndChangesNothing) {
    InstallServer();
    const std::vector<std::vector<std::wstring>> cases = {
        {}, {kTitle, kKey}, {kTitle, kKey, L"a", L"extra"}};
    for (const auto& arguments : cases) {
        SCOPED_TRACE(opcreg::ToUtf8(Quoted(arguments)));
        const Observation seen = RunWith(arguments);
        ExpectTimerEnded(seen);
        ExpectWindowShowed(seen, L"");
        EXPECT_FALSE(ListExists());
    }
}

TEST_F(ProgramTest, MissingServerIsToldInABoxThatClosesWithTheProgram) {
    struct Case {
        const char* name;
        std::function<void()> install;
    };
    const Case cases[] = {
        {"no server key", [] {}},
        {"key without Path", [this] { CreateServerKey(); }},
        {"empty Path", [this] { SetEmptyPath(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kServerKey);
        c.install();
        const Observation seen = RunWith({kTitle, kKey, L"a"});
        ExpectTimerEnded(seen);
        ExpectOnlyBox(seen, kServerMissing, false);
        EXPECT_TRUE(work_.Names().empty());
        EXPECT_TRUE(server_.Names().empty());
    }
}

TEST_F(ProgramTest, MissingServerBoxAnsweredEndsTheProgramAtOnce) {
    RunOptions options;
    options.answerBoxes = true;
    const Observation seen = RunWith({kTitle, kKey, L"a"}, options);
    ASSERT_TRUE(seen.exited) << seen;
    EXPECT_EQ(seen.exitCode, 0u) << seen;
    ASSERT_TRUE(seen.boxAnsweredAt) << seen;
    ASSERT_TRUE(seen.firstWindowAt) << seen;
    EXPECT_LT(seen.SinceFirstWindow(seen.boxAnsweredAt), kTimerFloor) << "too slow to tell the two ends apart" << seen;
    EXPECT_LT(seen.SinceFirstWindow(), kTimerFloor) << seen;
    EXPECT_FALSE(seen.MainWindowShown()) << seen;
}

// Errors of the list and of the registry come in an error box that the timer
// takes away with the program; the window never shows.
TEST_F(ProgramTest, ErrorBoxLeftOpenClosesWithTheProgram) {
    struct Case {
        const char* name;
        std::wstring mode;
        std::function<void()> install;
        std::wstring message;
    };
    const Case cases[] = {
        {"removal without a list", L"d", [this] { InstallServer(); }, L"File not found."},
        // Ends with a quote, so no full stop is added.
        {"Path of the wrong type", L"a", [this] { SetNumericPath(); }, L"Invalid data type for 'Path'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kServerKey);
        c.install();
        const Observation seen = RunWith({kTitle, kKey, c.mode});
        ExpectTimerEnded(seen);
        ExpectOnlyBox(seen, c.message, true);
        EXPECT_TRUE(server_.Names().empty());
    }
}

TEST_F(ProgramTest, ErrorBoxClosedByHandLetsTheWindowShowTheTextWithoutSuffix) {
    InstallServer();
    RunOptions options;
    options.answerBoxes = true;
    const Observation seen = RunWith({kTitle, kKey, L"d"}, options);
    ExpectTimerEnded(seen);
    ASSERT_TRUE(seen.boxAnsweredAt) << seen;
    const WindowSeen* window = seen.MainWindow();
    ASSERT_NE(window, nullptr) << seen;
    EXPECT_TRUE(window->everVisible) << seen;
    const ChildSeen* panel = window->Child(kPanelClass);
    ASSERT_NE(panel, nullptr) << seen;
    EXPECT_EQ(panel->text, kStatus) << seen;
    EXPECT_EQ(server_.Names(), std::vector<std::wstring>{}) << "no temp.tmp, no list";
}

TEST_F(ProgramTest, ClosingTheWindowEndsTheProgramAtOnce) {
    InstallServer();
    RunOptions options;
    options.closeWindow = true;
    const Observation seen = RunWith({kTitle, kKey, L"a"}, options);
    ASSERT_TRUE(seen.exited) << seen;
    EXPECT_EQ(seen.exitCode, 0u) << seen;
    ASSERT_TRUE(seen.windowClosedAt) << seen;
    EXPECT_LT(seen.lifetime - *seen.windowClosedAt, Millis(500)) << seen;
    EXPECT_EQ(ReadList(), Record(kTitle1251, "PUMP-1"));
}

// An instance that never lets the list go (frozen, or stuck on a stalled
// drive) holds the next one for 30 seconds at most: then it changes nothing
// and ends as after any other error that comes later than the timer (its box
// goes with the program at once, and the window never shows).
TEST_F(ProgramTest, InstanceBehindAFrozenOneGivesUpAfterThirtySeconds) {
    InstallServer();
    const std::string before = Record("a", "K1");
    WriteList(before);
    opcreg::ListLock frozen(ListPath());
    RunOptions options;
    options.timeout = Millis(60000);
    const Observation seen = RunWith({kTitle, kKey, L"a"}, options);
    ASSERT_TRUE(seen.exited) << seen;
    EXPECT_EQ(seen.exitCode, 0u) << seen;
    ASSERT_TRUE(seen.firstWindowAt) << seen;
    EXPECT_GE(seen.MostSinceFirstWindow(), Millis(30000)) << seen;
    EXPECT_LE(seen.SinceFirstWindow(), Millis(36000)) << seen;
    EXPECT_FALSE(seen.MainWindowShown()) << seen;
    EXPECT_EQ(ReadList(), before);
}

// The program's own retry schedule, about two seconds in all: a list that
// another process holds sharing nothing is waited for that long, then the
// refusal is shown. That comes after the timer, so the box goes with the
// program at once and the window never shows; nothing changes.
TEST_F(ProgramTest, ListHeldWithoutSharingIsWaitedForAboutTwoSeconds) {
    InstallServer();
    const std::string before = Record("a", "K1");
    WriteList(before);
    Observation seen;
    {
        const opcreg::UniqueFile holder(
            ::CreateFileW(ListPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        seen = RunWith({kTitle, kKey, L"a"});
    }
    ASSERT_TRUE(seen.exited) << seen;
    EXPECT_EQ(seen.exitCode, 0u) << seen;
    ASSERT_TRUE(seen.firstWindowAt) << seen;
    EXPECT_GE(seen.MostSinceFirstWindow(), Millis(2000)) << seen;
    EXPECT_LE(seen.SinceFirstWindow(), Millis(3000)) << seen;
    // The box goes at once, as it comes after the timer has fired: the probe
    // asks it for its message before then, and that must be the refusal.
    const auto boxes = seen.OfClass(kBoxClass);
    ASSERT_EQ(boxes.size(), 1u) << seen;
    EXPECT_EQ(boxes[0]->StaticTexts(), std::vector<std::wstring>{L"I/O error 32."}) << seen;
    EXPECT_FALSE(seen.MainWindowShown()) << seen;
    EXPECT_EQ(ReadList(), before);
}

// Instances queued behind a slow one wait with their one thread blocked, so
// their timers cannot end them before their turn: every one adds its object.
TEST_F(ProgramTest, InstancesQueuedBehindASlowOneAllGetTheirTurn) {
    InstallServer();
    const opcreg::UniqueKernelHandle held(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const opcreg::UniqueKernelHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread slow([&] {
        opcreg::ListLock lock(ListPath());
        ::SetEvent(held.get());
        ::WaitForSingleObject(release.get(), 20000);
    });
    ::WaitForSingleObject(held.get(), 10000);
    opcreg::harness::StartOptions inWork;
    inWork.currentDirectory = work_.Path();
    std::vector<opcreg::test::ChildProcess> started;
    for (int i = 0; i < 3; ++i) started.emplace_back(ProgramPath(), L"t KEY" + std::to_wstring(i) + L" a", inWork);
    // Each makes its window, then sets its timer, then waits for its turn.
    for (const auto& instance : started) {
        int looks = 0;
        while (instance.Running() && !HasWindow(instance.Id(), kMainWindowClass) && ++looks < 30000) ::Sleep(1);
        EXPECT_TRUE(HasWindow(instance.Id(), kMainWindowClass)) << "no window came";
    }
    // Well past their timers' second: they are still there, waiting their turn.
    ::Sleep(1500);
    for (const auto& instance : started) EXPECT_TRUE(instance.Running()) << "ended before its turn";
    EXPECT_FALSE(ListExists());
    ::SetEvent(release.get());
    slow.join();
    for (auto& instance : started) EXPECT_EQ(instance.Wait(30000), 0u);
    // In the order they got their turns, which is free.
    std::vector<std::string> records;
    const std::string list = ReadList();
    for (std::size_t at = 0; at < list.size(); at += 112) records.push_back(list.substr(at, 112));
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<std::string>{Record("t", "KEY0"), Record("t", "KEY1"), Record("t", "KEY2")}));
}

// The height of "0" in the form's font, Tahoma, at a character height given
// in pixels: what the window measures to scale itself.
int ZeroHeight(int fontHeight) {
    LOGFONTW description{};
    description.lfHeight = fontHeight;
    std::wcscpy(description.lfFaceName, L"Tahoma");
    HFONT font = ::CreateFontIndirectW(&description);
    HDC screen = ::GetDC(nullptr);
    HGDIOBJ previous = ::SelectObject(screen, font);
    SIZE size{};
    ::GetTextExtentPoint32W(screen, L"0", 1, &size);
    ::SelectObject(screen, previous);
    ::ReleaseDC(nullptr, screen);
    ::DeleteObject(font);
    return size.cy;
}

// Sets the screen's pixels per inch for the programs started while it lives.
class ScreenDensity {
public:
    explicit ScreenDensity(DWORD pixelsPerInch) {
        ::RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", REG_DWORD, &pixelsPerInch,
                          sizeof pixelsPerInch);
    }
    ~ScreenDensity() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels"); }
    ScreenDensity(const ScreenDensity&) = delete;
    ScreenDensity& operator=(const ScreenDensity&) = delete;

private:
    static constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
};

// On a denser screen the form's font grows with the density; the window, the
// panel and its font then grow by the height of "0" in that font over the 13
// pixels it was laid out with.
TEST_F(ProgramTest, DenserScreenScalesTheWindowByTheFontsMeasure) {
    InstallServer();
    const int zero = ZeroHeight(-::MulDiv(11, 144, 96));
    ASSERT_GT(zero, 13) << "the font does not grow on this system";
    Observation seen;
    {
        ScreenDensity density(144);
        seen = RunWith({kTitle, kKey, L"a"});
    }
    ExpectTimerEnded(seen);
    const WindowSeen* window = seen.MainWindow();
    ASSERT_NE(window, nullptr) << seen;
    EXPECT_EQ(window->client.cx, ::MulDiv(625, zero, 13)) << "zero " << zero << seen;
    EXPECT_EQ(window->client.cy, ::MulDiv(41, zero, 13)) << "zero " << zero << seen;
    const ChildSeen* panel = window->Child(kPanelClass);
    ASSERT_NE(panel, nullptr) << seen;
    EXPECT_EQ(panel->rect.right - panel->rect.left, window->client.cx) << seen;
    EXPECT_EQ(panel->rect.bottom - panel->rect.top, window->client.cy) << seen;
}

// The window fits its panel whatever asks for another size; the show state
// the program was started with is honoured.
TEST_F(ProgramTest, WindowKeepsTheSizeThatFitsThePanel) {
    InstallServer();
    RunOptions options;
    options.resizeTo = SIZE{1000, 300};
    const Observation seen = RunWith({kTitle, kKey, L"a"}, options);
    ExpectTimerEnded(seen);
    ASSERT_TRUE(seen.afterResize) << seen;
    EXPECT_EQ(seen.afterResize->client.cx, 625) << seen;
    EXPECT_EQ(seen.afterResize->client.cy, 41) << seen;
}

TEST_F(ProgramTest, ShowStateOfTheStartIsHonoured) {
    InstallServer();
    struct Case {
        const char* name;
        WORD show;
        bool zoomed;
        bool iconic;
    };
    const Case cases[] = {
        {"normal", SW_SHOWNORMAL, false, false},
        {"maximised", SW_SHOWMAXIMIZED, true, false},
        {"minimised without activation", SW_SHOWMINNOACTIVE, false, true},
        // Any other state shows the window normally.
        {"minimised", SW_SHOWMINIMIZED, false, false},
        {"hidden", SW_HIDE, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.showCommand = c.show;
        const Observation seen = RunWith({kTitle, kKey, L"a"}, options);
        ExpectTimerEnded(seen);
        const WindowSeen* window = seen.MainWindow();
        ASSERT_NE(window, nullptr) << seen;
        EXPECT_TRUE(window->everVisible) << seen;
        EXPECT_EQ(window->zoomed, c.zoomed) << seen;
        EXPECT_EQ(window->iconic, c.iconic) << seen;
        if (!c.iconic) {
            EXPECT_EQ(window->client.cx, 625) << seen;
            EXPECT_EQ(window->client.cy, 41) << seen;
        }
    }
}

}  // namespace
}  // namespace e2e
