// Which file or folder a path leads to, whatever its spelling: another case,
// a \\?\ prefix, another drive letter or a mapped drive, a short name, a
// junction. Checks that ask whether two paths are one file, and the lock
// that is one whatever the folder's spelling, go by this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace opcreg {

// A file's or folder's volume serial number and file index.
struct FileIdentity {
    std::uint32_t volume = 0;
    std::uint64_t index = 0;
    bool folder = false;

    bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
};

// 0 and the identity of what path leads to, read from a handle opened for
// that alone (sharing everything); or the system's reason its open failed.
unsigned long Identify(const std::wstring& path, FileIdentity& identity);

// Where a path leads: what it names, where that is there; else its folder,
// with the name the path would make there. Two paths that lead to one file,
// or would make one, are the same place.
struct FilePlace {
    FileIdentity at;    // the file's, or its folder's where the file is not there
    std::wstring name;  // of a file not there yet; empty for one that is

    // Names as the file system compares them: case ignored.
    bool operator==(const FilePlace& other) const;
};

// Nothing where not even the folder can be looked at (or is not there).
std::optional<FilePlace> PlaceOf(const std::wstring& path);

// 0 and the one full name of the existing file at path, as the system
// resolves it from a handle (long names, the case on disk, without the
// \\?\ prefix); or the system's reason why not. Two spellings of one file give
// one name, as long as it is reached through one drive or share.
unsigned long FullName(const std::wstring& path, std::wstring& name);

}  // namespace opcreg
