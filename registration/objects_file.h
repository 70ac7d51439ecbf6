// The objects file: what opclist.exe's --add-all and --remove-all read and
// its --export writes. UTF-8 text, one object a line: its title, a tab, its
// key.
//
//   Насос №1<TAB>PUMP-1<CR><LF>
//
// - A byte-order mark may open the file.
// - A line ends at LF, and a CR right before the LF belongs to the line end;
//   the last line may have none. Line n is what follows the (n-1)th LF,
//   whichever line ends the file mixes.
// - A line with nothing on it is blank, and skipped. Blanks are text like
//   any other: a line of blanks and one tab is an object whose title and key
//   are blanks, a line of blanks without a tab is malformed.
// - Any other line is valid UTF-8 with exactly one tab, a title before it
//   and a key after it, neither empty; else it is malformed, and reading
//   stops there. Title and key are taken as written: the list stores them in
//   the ANSI code page cut to their fields (object_entry.h), so one too long
//   for its field is read whole and stored cut.
// - An object is its key as written: a line whose key an earlier line gave
//   is checked, then dropped; the first line's title stays. Where its title
//   is stored otherwise than the first's, the reader tells (ObjectLines),
//   for an add cannot know which was meant.
//
// Reading keeps the distinct objects, not the lines, and holds at most one
// line of the file besides them (and, where asked, the line of each).
#pragma once

#include "registration/object_list.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace opcreg {

struct ObjectEntry;

// Where reading an objects file stopped: its first malformed line.
struct MalformedLine {
    std::uint64_t line = 0;  // from 1; 0 while none is
    // In the words the tools show: "the key is empty".
    const wchar_t* reason = nullptr;
};

// Where in the file the objects read came from: the line of each, in the
// order of the objects; and the first line that gave an earlier line's key
// with a title stored otherwise, with that earlier line (0 and 0 where none
// did).
struct ObjectLines {
    std::vector<std::uint64_t> lines;
    std::uint64_t retitled = 0, retitledFirst = 0;
};

// Reads an objects file from bytes handed in pieces cut anywhere.
class ObjectsReader {
public:
    // With lines, it also keeps where the objects came from.
    explicit ObjectsReader(ObjectLines* lines = nullptr) : lines_of_(lines) {}
    // Takes the file's next bytes. False from the first malformed line on,
    // which Malformed() tells; nothing after it is read.
    bool Read(std::string_view bytes);
    // The file has ended: its last line counts without a line end. False as
    // Read.
    bool Finish();
    const MalformedLine& Malformed() const { return malformed_; }
    // The objects read, in the order of their first lines.
    std::vector<NewObject>& Objects() { return objects_; }

private:
    bool TakeLine(std::string_view line);
    std::size_t& SlotOf(std::wstring_view key);

    std::string partial_;  // a line whose end has not come yet
    std::uint64_t lines_ = 0;
    ObjectLines* lines_of_;
    MalformedLine malformed_;
    std::wstring text_;  // the line being taken, decoded
    std::vector<NewObject> objects_;
    // The objects by their keys' hash, with linear probing: place in
    // objects_ plus one, 0 where free. Never more than half full.
    std::vector<std::size_t> slots_;
};

inline constexpr std::size_t kObjectsBlockSize = 64 * 1024;

// The objects of the file at path, read blockSize bytes at a time; nothing
// where a line is malformed, which malformed then tells. With lines, where
// they came from too. Throws IoError where the file cannot be read.
std::optional<std::vector<NewObject>> ReadObjectsFile(const std::wstring& path, MalformedLine& malformed,
                                                      std::size_t blockSize = kObjectsBlockSize,
                                                      ObjectLines* lines = nullptr);

// The line that holds entry in an objects file, CRLF included, as text (the
// file holds it in UTF-8): read back, it gives the entry's title and key.
// Nothing where no line can hold it: a damaged entry, an empty title or key,
// a tab or a line break in either.
std::optional<std::wstring> ObjectsFileLine(const ObjectEntry& entry);

}  // namespace opcreg
