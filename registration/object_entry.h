// One record of an object list ("prop.izs"): 112 bytes, no header, no
// separators; entry i starts at byte 112 * i and bytes after the last whole
// entry are a fragment that is never read.
//
//   offset  size  field
//        0     1  Title length, 0..77
//        1    77  Title bytes (ANSI code page); only the first <length> count
//       78     1  Key length, 0..33
//       79    33  Key bytes
//
// Key is an entry's identity, compared as stored bytes: same length, same
// bytes. A key is looked for in its stored form (StoredKey), so a key that
// storing cuts or converts is found again. A Key length above 33 is damage:
// such an entry matches no key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace opcreg {

#pragma pack(push, 1)
struct ObjectEntry {
    static constexpr std::size_t kTitleCapacity = 77;
    static constexpr std::size_t kKeyCapacity = 33;

    std::uint8_t titleLength;
    char title[kTitleCapacity];
    std::uint8_t keyLength;
    char key[kKeyCapacity];

    // A new entry; bytes past each field's length are zero. The texts must
    // already be encoded and fit their fields.
    static ObjectEntry Make(std::string_view titleBytes, std::string_view keyBytes);

    // The bytes key is stored as: converted to the ANSI code page and cut to
    // kKeyCapacity. Everything that looks a key up compares this with HasKey.
    static std::string StoredKey(std::wstring_view key);

    // Inline: it runs once per entry of every scan.
    [[gnu::always_inline]] bool HasKey(std::string_view keyBytes) const {
        return keyLength <= kKeyCapacity && keyLength == keyBytes.size() &&
               std::memcmp(key, keyBytes.data(), keyLength) == 0;
    }
    bool IsDamaged() const { return titleLength > kTitleCapacity || keyLength > kKeyCapacity; }
    // The stored bytes of each field, clipped to its capacity.
    std::string_view TitleBytes() const;
    std::string_view KeyBytes() const;
};
#pragma pack(pop)

static_assert(sizeof(ObjectEntry) == 112);
static_assert(offsetof(ObjectEntry, keyLength) == 78);
inline constexpr std::size_t kEntrySize = sizeof(ObjectEntry);

}  // namespace opcreg
