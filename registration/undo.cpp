#include "registration/undo.h"

#include "platform/error.h"
#include "platform/win.h"
#include "registration/claims.h"
#include "registration/key_set.h"

#include <algorithm>

namespace opcreg {

// The claims' undo side lives here: a program that never undoes carries none
// of it.
Claims::Undo Claims::Drop(const std::string& stored, const std::wstring& installation) {
    const auto line = Find(stored);
    if (line == lines_.end() || line->stored != stored) return Undo::Remove;
    std::vector<std::wstring>& installations = line->installations;
    const auto last = std::remove_if(installations.begin(), installations.end(),
                                     [&](const std::wstring& i) { return Same(i, installation); });
    changed_ |= last != installations.end();
    installations.erase(last, installations.end());
    if (!installations.empty()) return Undo::KeptClaimed;
    const bool added = line->added;
    lines_.erase(line);
    return added ? Undo::Remove : Undo::KeptFound;
}

std::vector<std::wstring> Claims::KeysOf(const std::wstring& installation) const {
    std::vector<std::wstring> keys;
    for (const Line& line : lines_)
        if (std::any_of(line.installations.begin(), line.installations.end(),
                        [&](const std::wstring& i) { return Same(i, installation); }))
            keys.push_back(line.key);
    return keys;
}

UndoOutcome UndoEntries(const ListFiles& files, const std::wstring& installation,
                        const std::vector<std::wstring>& recordKeys, bool missingIsEmpty) {
    ListLock lock(files.list);
    Claims claims = Claims::Read(files.claims);
    std::vector<std::wstring> given = recordKeys;
    for (std::wstring& key : claims.KeysOf(installation)) given.push_back(std::move(key));
    const KeySet set = KeySet::Stored(given);
    std::vector<bool> seen(set.Size());
    UndoOutcome outcome;
    std::vector<std::wstring> removed;
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (seen[set.Index(i)]) continue;
        seen[set.Index(i)] = true;
        UndoOutcome::Kept kept = UndoOutcome::Kept::No;
        switch (claims.Drop(set[set.Index(i)], installation)) {
        case Claims::Undo::Remove: removed.push_back(given[i]); break;
        case Claims::Undo::KeptClaimed: kept = UndoOutcome::Kept::Claimed; break;
        case Claims::Undo::KeptFound: kept = UndoOutcome::Kept::Found; break;
        }
        outcome.keys.push_back(std::move(given[i]));
        outcome.kept.push_back(kept);
    }
    if (!removed.empty()) {
        try {
            outcome.removal = RemoveEntriesLeavingClaims(files, removed);
        } catch (const IoError& e) {
            if (!(missingIsEmpty && e.Code() == ERROR_FILE_NOT_FOUND)) throw;
            outcome.removal.dropped.assign(removed.size(), 0);
        }
    }
    // Counted for every key, in keys' order: a kept one dropped nothing.
    std::vector<std::size_t> dropped;
    for (std::size_t i = 0, r = 0; i < outcome.keys.size(); ++i)
        dropped.push_back(outcome.kept[i] == UndoOutcome::Kept::No ? outcome.removal.dropped[r++] : 0);
    outcome.removal.dropped = std::move(dropped);
    if (claims.Changed()) claims.Write(files.claims, files.temp);
    return outcome;
}

}  // namespace opcreg
