// The test program; started with --child it is instead one of the processes
// that the tests run beside it: instances of the list operations (one of
// them killed at a named point), a lock holder, or a server using the list.
#include "platform/code_page.h"
#include "platform/command_line.h"
#include "platform/error.h"
#include "platform/file_faults.h"
#include "platform/win.h"
#include "registration/list_steps.h"
#include "registration/object_list.h"
#include "registration/undo.h"
#include "tests/unit/list_server.h"

#include <gtest/gtest.h>

// The 32-bit tests run under an emulator where a second thread can take the
// test thread's place: the framework is built there to start none
// (tests/CMakeLists.txt).
#if !defined(_WIN64) && GTEST_IS_THREADSAFE
#error "the 32-bit test framework must start no thread"
#endif

namespace {

// Runs the operation that args names from `first` on: `add FOLDER TITLE KEY`,
// `remove FOLDER KEY`, `add-for INSTALLATION FOLDER TITLE KEY` or
// `undo INSTALLATION FOLDER`; false for any other.
bool RunOperation(const std::vector<std::wstring>& args, std::size_t first) {
    using namespace opcreg;
    const std::wstring& what = args.at(first);
    if (what == L"add") {
        AddEntry(args.at(first + 1), args.at(first + 2), args.at(first + 3), [](AddOutcome) {});
    } else if (what == L"remove") {
        RemoveEntries(args.at(first + 1), args.at(first + 2));
    } else if (what == L"add-for") {
        const ListFiles files = ListFiles::InFolder(args.at(first + 2));
        AddEntries(files, {{args.at(first + 3), args.at(first + 4)}}, [](std::size_t, AddOutcome) {},
                   args.at(first + 1));
        SettleClaims(files, args.at(first + 1));
    } else if (what == L"undo") {
        UndoEntries(ListFiles::InFolder(args.at(first + 2)), args.at(first + 1), nullptr, false);
    } else {
        return false;
    }
    return true;
}

int RunChild(const std::vector<std::wstring>& args) {
    using namespace opcreg;
    try {
        const std::wstring& what = args.at(1);
        if (what == L"add" || what == L"remove" || what == L"add-for" || what == L"undo") {
            RunOperation(args, 1);
        } else if (what == L"kill-at") {
            // `kill-at POINT NTH OPERATION...`: the process ends at once, as
            // if killed, when the operation reaches the point for the nth time.
            if (!ListSteps::Named(ToUtf8(args.at(2)))) return 2;
            FileFaults::At(ToUtf8(args.at(2)),
                           [] { ::TerminateProcess(::GetCurrentProcess(), test::kKilledAtPoint); },
                           std::stoi(args.at(3)));
            if (!RunOperation(args, 4)) return 2;
            return 4;  // the point never came
        } else if (what == L"abandon-lock") {
            ListLock lock(args.at(2));
            ::ExitProcess(0);  // dies holding the lock
        } else if (what == L"hold-lock") {
            ListLock lock(args.at(2));
            ::Sleep(std::stoul(args.at(3)));
        } else if (what == L"serve") {
            return test::ServeList(args.at(2), args.at(3), args.at(4), std::stoul(args.at(5)));
        } else if (what == L"poll") {
            return test::PollList(args.at(2), args.at(3), std::stoul(args.at(4)), std::stoul(args.at(5)));
        } else {
            return 2;
        }
        return 0;
    } catch (const IoError& e) {
        return 1000 + static_cast<int>(e.Code());
    } catch (...) {
        return 3;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::wstring> args = opcreg::SplitCommandLine(::GetCommandLineW());
    if (!args.empty() && args[0] == L"--child") return RunChild(args);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
