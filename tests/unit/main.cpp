// The test program; started with --child it is instead one of the processes
// that the tests run beside it: instances of the list operations, a lock
// holder, or a server using the list.
#include "platform/command_line.h"
#include "platform/error.h"
#include "platform/win.h"
#include "registration/object_list.h"
#include "tests/unit/list_server.h"

#include <gtest/gtest.h>

namespace {

int RunChild(const std::vector<std::wstring>& args) {
    using namespace opcreg;
    try {
        const std::wstring& what = args.at(1);
        if (what == L"add") {
            AddEntry(args.at(2), args.at(3), args.at(4), [](AddOutcome) {});
        } else if (what == L"remove") {
            RemoveEntries(args.at(2), args.at(3));
        } else if (what == L"abandon-lock") {
            ListLock lock(args.at(2));
            ::ExitProcess(0);  // dies holding the lock
        } else if (what == L"hold-lock") {
            ListLock lock(args.at(2));
            ::Sleep(std::stoul(args.at(3)));
        } else if (what == L"serve") {
            return test::ServeList(args.at(2), args.at(3), args.at(4));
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
