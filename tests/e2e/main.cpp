// The end-to-end test program. Started with --broken-form it is instead a
// program whose window the window layer cannot build: what a failure of the
// layer itself looks like to the user.
#include "platform/win.h"
#include "ui/forms.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Built as the program's form is, but with a TextHeight the layer refuses.
class TBrokenForm : public opcreg::TForm {
public:
    opcreg::TPanel Panel1;
    opcreg::TTimer Timer1;
    void Timer1Timer(opcreg::TObject*) {}

    static const opcreg::FormDescription<TBrokenForm> Description;
};

const opcreg::FormDescription<TBrokenForm> TBrokenForm::Description = {
    .Form = {.WindowClass = L"TBrokenForm", .Caption = L"BROKEN", .TextHeight = 0},
    .Panel = {.Component = &TBrokenForm::Panel1, .Settings = {.Width = 100, .Height = 20}},
    .Timer = {.Component = &TBrokenForm::Timer1, .OnTimer = &TBrokenForm::Timer1Timer},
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
