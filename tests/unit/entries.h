// A list entry's 112 bytes, as the tests write lists and expect them.
#pragma once

#include "registration/object_entry.h"

#include <string>
#include <string_view>

namespace opcreg::test {

inline std::string Entry(std::string_view title, std::string_view key) {
    const ObjectEntry e = ObjectEntry::Make(title, key);
    return {reinterpret_cast<const char*>(&e), sizeof e};
}

}  // namespace opcreg::test
