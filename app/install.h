// The install command as the program runs it: its own arguments, the real
// server key, the status text in the window's panel; a missing server is told
// in a message, then the program ends by the orderly halt.
#pragma once

#include "ui/property.h"

namespace opcreg {

inline constexpr wchar_t kServerMissingMessage[] =
    L"ОШИБКА: Предварительно необходимо установить приложение OPC СЕРВЕР!!!!";

void RunInstallCommand(StringProperty& statusLine);

}  // namespace opcreg
