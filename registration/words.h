// The words the programs tell outcomes in, the same wherever they are told:
// on a console, in a log, in an installer's log.
#pragma once

#include "registration/object_list.h"
#include "registration/objects_file.h"

#include <optional>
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

// Two objects of one add, read from the objects file at path, that the list
// would hold as one entry with one title: keys stored alike (cut at the key's
// field, or altered by the code page) with other titles, or one key given two
// titles. Which was meant cannot be known: the reason, naming both lines. The
// same object twice, as stored, is a plain duplicate.
std::optional<std::wstring> StoredAlike(const std::wstring& path, const std::vector<NewObject>& objects,
                                        const ObjectLines& lines);

}  // namespace opcreg
