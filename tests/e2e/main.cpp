// The end-to-end test program. Started with --broken-form it is instead a
// program whose window the window layer cannot build: what a failure of the
// layer itself looks like to the user.
#include "platform/forms.h"
#include "platform/win.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr opcreg::Setting kBrokenSettings[] = {
    {L"Caption", opcreg::Value::Text(L"BROKEN")},
    {L"Colour", opcreg::Value::Int(1)},  // no such property
};
constexpr opcreg::FormDescription kBrokenDescription = {L"BrokenForm", L"TBrokenForm", kBrokenSettings, {}};

class TBrokenForm : public opcreg::TForm {
public:
    explicit TBrokenForm(opcreg::TComponent* owner) : TForm(owner, kBrokenDescription) {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--broken-form") == 0) {
        using opcreg::Application;
        TBrokenForm* form = nullptr;
        Application.Initialize();
        Application.CreateForm<TBrokenForm>(form);
        Application.Run();
        return 0;  // not reached: the layer ends the process
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
