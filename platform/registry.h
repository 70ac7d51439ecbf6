// Reads values under HKEY_CURRENT_USER. Keys are opened for reading only and
// never created; the registry is never written.
#pragma once

#include "platform/handle.h"

#include <string>

namespace opcreg {

class TRegistry {
public:
    // False when the key does not exist or may not be read.
    bool OpenKeyReadOnly(const std::wstring& key);

    // A string value as stored (variables are not expanded), up to its first
    // NUL. A missing value, or one of any type whose data is empty, reads as
    // the empty string. Throws Error "Invalid data type for '<name>'" for data
    // of another type, and "Failed to get data for '<name>'" when the data
    // cannot be read after its size was taken.
    std::wstring ReadString(const std::wstring& name);

    void CloseKey() { key_.reset(); }

private:
    UniqueRegKey key_;
};

}  // namespace opcreg
