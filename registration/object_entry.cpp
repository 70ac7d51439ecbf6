/*
 * Packs encoded texts into fixed-size records and reads them back by their length bytes, which a
 * damaged record may hold too large.
 */
#include "registration/object_entry.h"

#include "platform/code_page.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace opcreg {

ObjectEntry ObjectEntry::Make(std::string_view titleBytes, std::string_view keyBytes) {
    assert(titleBytes.size() <= kTitleCapacity && keyBytes.size() <= kKeyCapacity);
    // Zeroes the whole record first, as the copies below fill only the used bytes.
    ObjectEntry entry{};
    entry.titleLength = static_cast<std::uint8_t>(titleBytes.size());
    std::memcpy(entry.title, titleBytes.data(), titleBytes.size());
    entry.keyLength = static_cast<std::uint8_t>(keyBytes.size());
    std::memcpy(entry.key, keyBytes.data(), keyBytes.size());
    return entry;
}

std::string ObjectEntry::StoredKey(std::wstring_view key) { return EncodeAnsi(key, kKeyCapacity); }

std::string_view ObjectEntry::TitleBytes() const {
    // A titleLength of 200 gives 77 bytes; the view points into this entry and must not outlive
    // it.
    return {title, std::min<std::size_t>(titleLength, kTitleCapacity)};
}

// A keyLength of 40 still yields 33 bytes here, though HasKey matches no such entry.
std::string_view ObjectEntry::KeyBytes() const { return {key, std::min<std::size_t>(keyLength, kKeyCapacity)}; }

}  // namespace opcreg
