#include "platform/process.h"
#include "platform/property.h"
#include "registration/install_command.h"
#include "platform/win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    opcreg::StringProperty status;
    opcreg::RunInstallCommand(status);
    opcreg::Halt();
}
