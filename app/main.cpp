#include "app/MainU.h"
#include "platform/forms.h"
#include "platform/process.h"
#include "platform/win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace opcreg;
    Application.Initialize();
    Application.CreateForm<TForm1>(Form1);
    Application.Run();
    Halt();
}
