// The words the programs tell outcomes in, the same wherever they are told:
// on a console, in a log, in an installer's log.
#pragma once

#include "registration/object_list.h"
#include "registration/objects_file.h"
#include "registration/undo.h"

#include <cstddef>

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

// The server is not installed: why, naming the registry key and value read.
std::wstring NoServer();

// What an undo did with a key that had dropped entries.
std::wstring Undone(UndoOutcome::Kept kept, std::size_t dropped);

// A change's counts, and its line: "in all: 2 added, 1 already listed, ...";
// a dry run's says what it would do.
struct Counts {
    std::size_t added = 0, listed = 0, removed = 0, unlisted = 0, altered = 0;
};
std::wstring CountsLine(const Counts& counts, bool dry);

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
