// The words the programs tell outcomes in, the same wherever they are told:
// on a console, in a log, in an installer's log.
#pragma once

#include "registration/object_list.h"

#include <string>
#include <vector>

namespace opcreg {

class Error;

// The ANSI code page texts are stored in: "code page 1251".
std::wstring CodePage();

// A failure in plain words, with its code said as what it is: the system's,
// or program's own (a record read or written short, claims not in their
// form). changing: the step was a change, which refuses a list marked
// read-only before anything is done.
std::wstring Reason(const std::wstring& file, const Error& e, bool changing, const wchar_t* program);

// What object's title and key are stored as, where not as given: texts for
// "<what>: title stored as ...", each naming the code page.
std::vector<std::wstring> Altered(const NewObject& object);

}  // namespace opcreg
