#include "registration/key_set.h"

#include <algorithm>

namespace opcreg {

KeySet::KeySet(const std::vector<std::string>& keys) : bits_(kTableBits / 64), index_(keys.size()) {
    std::vector<std::pair<std::uint32_t, std::size_t>> given;  // hash, place in keys
    given.reserve(keys.size());
    keys_.reserve(keys.size());
    byHash_.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) given.emplace_back(HashOf(keys[i]), i);
    std::sort(given.begin(), given.end());
    for (std::size_t k = 0, run = 0; k < given.size(); ++k) {
        const auto [hash, i] = given[k];
        if (k > 0 && given[k - 1].first != hash) run = k;
        const auto runStart = given.begin() + static_cast<std::ptrdiff_t>(run);
        const auto here = given.begin() + static_cast<std::ptrdiff_t>(k);
        const auto same =
            std::find_if(runStart, here, [&](const auto& earlier) { return keys[earlier.second] == keys[i]; });
        if (same != here) {
            index_[i] = index_[same->second];
            continue;
        }
        index_[i] = keys_.size();
        bits_[hash / 64] |= std::uint64_t{1} << (hash % 64);
        lengths_ |= std::uint64_t{1} << keys[i].size();
        byHash_.emplace_back(hash, keys_.size());  // in hash order, as given is
        keys_.push_back(keys[i]);
    }
}

KeySet KeySet::Stored(const std::vector<std::wstring>& keys) {
    std::vector<std::string> stored;
    stored.reserve(keys.size());
    for (const std::wstring& key : keys) stored.push_back(ObjectEntry::StoredKey(key));
    return KeySet(stored);
}

std::uint32_t KeySet::HashOf(std::string_view key) {
    ObjectEntry padded{};  // a key's field, zero past its length, as Hash reads one
    std::memcpy(padded.key, key.data(), std::min(key.size(), ObjectEntry::kKeyCapacity));
    return Hash(padded.key, key.size());
}

std::vector<std::pair<std::uint32_t, std::size_t>>::const_iterator KeySet::FirstWithHash(std::uint32_t hash) const {
    return std::lower_bound(byHash_.begin(), byHash_.end(), std::pair{hash, std::size_t{0}});
}

}  // namespace opcreg
