#include "registration/key_set.h"

#include <algorithm>

namespace opcreg {

KeySet::KeySet(std::vector<std::string> keys)
    : bits_(kTableBits / 64), keys_(std::move(keys)), index_(keys_.size()) {
    // The table is made in place of the keys given: a set of many keys is
    // fresh memory, dearer than the sorting.
    byHash_.reserve(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) byHash_.emplace_back(HashOf(keys_[i]), i);
    std::sort(byHash_.begin(), byHash_.end());
    // Each key points at the first place it was given at; a row stays for
    // those first places only. Equal keys share a hash, and the first of them
    // comes first in its run.
    std::size_t rows = 0;
    for (std::size_t k = 0, run = 0; k < byHash_.size(); ++k) {
        const auto [hash, i] = byHash_[k];
        if (rows == 0 || byHash_[rows - 1].first != hash) run = rows;
        const auto kept = byHash_.begin() + static_cast<std::ptrdiff_t>(rows);
        const auto same = std::find_if(byHash_.begin() + static_cast<std::ptrdiff_t>(run), kept,
                                       [&](const auto& first) { return keys_[first.second] == keys_[i]; });
        if (same != kept) {
            index_[i] = same->second;
            continue;
        }
        index_[i] = i;
        bits_[hash / 64] |= std::uint64_t{1} << (hash % 64);
        lengths_ |= std::uint64_t{1} << keys_[i].size();
        byHash_[rows++] = byHash_[k];
    }
    byHash_.resize(rows);
    // The first places close up, in the order given; a key moves only down.
    std::size_t places = 0;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (index_[i] != i) {
            index_[i] = index_[index_[i]];
            continue;
        }
        if (places != i) keys_[places] = std::move(keys_[i]);
        index_[i] = places++;
    }
    keys_.resize(places);
    for (auto& row : byHash_) row.second = index_[row.second];
}

KeySet KeySet::Stored(const std::vector<std::wstring>& keys) {
    std::vector<std::string> stored;
    stored.reserve(keys.size());
    for (const std::wstring& key : keys) stored.push_back(ObjectEntry::StoredKey(key));
    return KeySet(std::move(stored));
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
