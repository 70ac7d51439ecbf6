// The stored keys an operation looks for, and the lookup of an entry's key
// among them. Nearly every entry of a list holds none of them: a bit of a
// small table, picked by a hash of the entry's key, tells so at the cost of a
// multiplication, whatever the number of keys; the rare entry that passes is
// looked up in a table sorted by hash.
#pragma once

#include "registration/object_entry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace opcreg {

class KeySet {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // keys in their stored form (ObjectEntry::StoredKey), kept in the order
    // given (their vector becomes the set's own). Duplicates are kept once;
    // Index maps each given key to its place.
    explicit KeySet(std::vector<std::string> keys);
    // Keys as given, stored first.
    static KeySet Stored(const std::vector<std::wstring>& keys);

    std::size_t Size() const { return keys_.size(); }
    const std::string& operator[](std::size_t i) const { return keys_[i]; }
    // Where the key given at place `given` is kept.
    std::size_t Index(std::size_t given) const { return index_[given]; }

    // Inline at any optimisation level: it runs once per entry of every
    // scan. The key entry holds, or kNone.
    [[gnu::always_inline]] std::size_t Find(const ObjectEntry& entry) const {
        // A damaged length (above 33) is in no mask either.
        if (entry.keyLength > ObjectEntry::kKeyCapacity || !(lengths_ >> entry.keyLength & 1)) return kNone;
        const std::uint32_t hash = Hash(entry.key, entry.keyLength);
        if (!(bits_[hash / 64] >> (hash % 64) & 1)) return kNone;
        for (auto it = FirstWithHash(hash); it != byHash_.end() && it->first == hash; ++it)
            if (entry.HasKey(keys_[it->second])) return it->second;
        return kNone;
    }

    // Whether any of kRun entries in a row may hold one of the keys, told by
    // their key lengths alone and without a branch per entry: nearly every
    // run of a list passes so, at a fraction of what Find costs an entry.
    static constexpr std::size_t kRun = 8;
    [[gnu::always_inline]] bool MayHoldAny(const ObjectEntry* run) const {
        const std::uint64_t lengths = lengths_;
        std::uint64_t any = 0;
#pragma GCC unroll 8
        for (std::size_t i = 0; i < kRun; ++i) any |= lengths >> (run[i].keyLength & 63);
        return any & 1;
    }

    // The hash a stored key is filed under: keys that share it are told apart
    // by their bytes.
    static std::uint32_t HashOf(std::string_view key);

private:
    static constexpr int kHashBits = 16;
    static constexpr std::size_t kTableBits = std::size_t{1} << kHashBits;

    // Of the key's length and its first and last eight bytes; field holds
    // the 33 bytes of a key field.
    [[gnu::always_inline]] static std::uint32_t Hash(const char* field, std::size_t length) {
        std::uint64_t head = 0, tail = 0;
        std::memcpy(&head, field, 8);
        if (length < 8) head &= (std::uint64_t{1} << (8 * length)) - 1;
        if (length > 8) std::memcpy(&tail, field + length - 8, 8);
        const std::uint64_t mixed = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ length) * 0xFF51AFD7ED558CCDull;
        return static_cast<std::uint32_t>(mixed >> (64 - kHashBits));
    }

    std::vector<std::pair<std::uint32_t, std::size_t>>::const_iterator FirstWithHash(std::uint32_t hash) const;

    std::vector<std::uint64_t> bits_;
    std::uint64_t lengths_ = 0;  // bit n: a key of n bytes is looked for
    std::vector<std::string> keys_;
    std::vector<std::size_t> index_;
    std::vector<std::pair<std::uint32_t, std::size_t>> byHash_;  // sorted
};

}  // namespace opcreg
