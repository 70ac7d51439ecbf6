// An installation's record: the file that names the installation (by its
// full name, see Claims) and lists, in an objects file's form (UTF-8, CRLF),
// the objects its last add added or claimed anew: what its rollback takes
// back. Made anew before the add changes anything,
// so that a record left by an earlier call never stands for this one, and
// written once the add has told what it added.
#pragma once

#include "platform/handle.h"
#include "registration/object_list.h"
#include "registration/objects_file.h"

#include <optional>
#include <string>
#include <vector>

namespace opcreg {

class Record {
public:
    // Makes the file at path anew (its folder must be there). Throws IoError.
    explicit Record(std::wstring path);
    // The installation the record names: its file's full name.
    const std::wstring& Installation() const { return installation_; }
    void Add(const NewObject& object);
    // Writes what was added and closes the file. Throws IoError.
    void Finish();

private:
    std::wstring path_, installation_;
    UniqueFile file_;
    std::wstring text_;
};

// The keys the record at path lists: what its installation's last add
// claimed anew, for its rollback; none where it is not there, nothing where a
// line is malformed, which malformed then tells. Throws IoError.
std::optional<std::vector<std::wstring>> RecordedKeys(const std::wstring& path, MalformedLine& malformed);

}  // namespace opcreg
