// The command lines installer authors trip over, as the table in
// docs/installers.md gives them, and what each one leaves in the list.
#include "server_fixture.h"

#include "platform/code_page.h"
#include "platform/error.h"

#include <string>

namespace e2e {
namespace {

constexpr char kPump1251[] = "\xCD\xE0\xF1\xEE\xF1 \xB9" "1";  // "Насос №1"

class CommandLineTrapsTest : public ServerFixture {};

TEST_F(CommandLineTrapsTest, EachLineRegistersWhatTheReadmeSays) {
    const struct {
        const wchar_t* arguments;
        std::string list;  // empty: nothing registered
    } cases[] = {
        {L"\"Насос №1\" PUMP-1 a", Record(kPump1251, "PUMP-1")},
        {L"Насос №1 PUMP-1 a", ""},
        {L"\"\" PUMP-1 a", ""},
        {L"\"Насос №1\" \"\" PUMP-1 a", Record(kPump1251, "PUMP-1")},
        {L"\"Pump \\\"A\\\"\" P-A a", Record("Pump \\A\\", "P-A")},
        {L"\"Pump \"\"A\"\"\" P-A a", Record("Pump A", "P-A")},
        {L"\"Pump \"A\" P-A a", ""},
        {L"\"Café\" CAFE a", Record("Cafe", "CAFE")},
        {L"\"Насос 水\" PUMP-2 a", Record("\xCD\xE0\xF1\xEE\xF1 ?", "PUMP-2")},
    };
    InstallServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(opcreg::ToUtf8(c.arguments));
        ::DeleteFileW(ListPath().c_str());
        RunOptions options;
        options.arguments = c.arguments;
        const Observation seen = RunProgram(options);
        ASSERT_TRUE(seen.exited) << seen;
        EXPECT_EQ(ListExists() ? ReadList() : "", c.list);
    }
}

}  // namespace
}  // namespace e2e
