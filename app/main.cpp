/*
 * Creates the form, runs the application and ends through Halt, not a return.
 */
#include "app/MainU.h"
#include "platform/win.h"
#include "ui/forms.h"
#include "ui/halt.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace opcreg;
    Application.Initialize();
    Application.CreateForm<TForm1>(Form1);
    Application.Run();
    Halt();
}
