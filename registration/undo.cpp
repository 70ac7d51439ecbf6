/*
 * Takes back what an installation claims in the list, or settles it. UndoEntries holds the list's
 * lock throughout: it reads the claims, has KeysOf choose the keys and Drop release each in
 * memory, removes the entries Drop gives up, and writes the claims last. If the removal throws,
 * the claims file still names the keys.
 */
#include "registration/undo.h"

#include "platform/error.h"
#include "platform/file_place.h"
#include "platform/win.h"
#include "registration/claims.h"
#include "registration/key_set.h"
#include "registration/object_entry.h"

#include <algorithm>

namespace opcreg {

// The claims' undo side lives here: a program that never undoes carries none
// of it.
std::vector<std::wstring> Claims::KeysOf(const std::wstring& installation,
                                         const std::vector<std::wstring>* lastCall) const {
    std::vector<std::string> last;
    // line.stored is compared with these, so the caller's keys are put in their stored form first;
    // binary_search then needs them sorted.
    if (lastCall)
        for (const std::wstring& key : *lastCall) last.push_back(ObjectEntry::StoredKey(key));
    std::sort(last.begin(), last.end());
    std::vector<std::wstring> keys;
    for (const Line& line : lines_) {
        // Without lastCall a claim is enough. With it, a pending claim still counts though
        // lastCall does not name its key, so an unfinished call is taken back too.
        const auto claimant = std::find_if(line.claimants.begin(), line.claimants.end(),
                                           [&](const Claimant& c) { return Same(c.installation, installation); });
        if (claimant != line.claimants.end() &&
            (!lastCall || claimant->pending || std::binary_search(last.begin(), last.end(), line.stored)))
            keys.push_back(line.key);
    }
    return keys;
}

// With claimants A and B on a line, dropping A answers KeptClaimed and leaves the line. Dropping B
// then erases it and answers Remove where the line was marked added, else KeptFound. A key without
// a line changes nothing.
Claims::Undo Claims::Drop(const std::string& stored, const std::wstring& installation) {
    const auto line = Find(stored);
    if (line == lines_.end() || line->stored != stored) return Undo::KeptFound;
    const auto claimant = Of(*line, installation);
    if (claimant != line->claimants.end()) {
        line->claimants.erase(claimant);
        changed_ = true;
    }
    if (!line->claimants.empty()) return Undo::KeptClaimed;
    // Copied first, as the erase leaves the iterator invalid.
    const bool added = line->added;
    lines_.erase(line);
    return added ? Undo::Remove : Undo::KeptFound;
}

bool Claims::Holds(const std::wstring& installation) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const Line& line) {
        return std::any_of(line.claimants.begin(), line.claimants.end(),
                           [&](const Claimant& c) { return Same(c.installation, installation); });
    });
}

UndoOutcome UndoEntries(const ListFiles& files, const std::wstring& installation,
                        const std::vector<std::wstring>* lastCall, bool missingIsEmpty) {
    ListLock lock(files.list);
    // Both files are checked before either is changed, so a read-only claims file stops the undo
    // while the list is still untouched.
    RefuseReadOnly(files.list);
    RefuseReadOnly(files.claims);
    Claims claims = Claims::Read(files.claims);
    UndoOutcome outcome;
    // The keys installation does not claim (any more) are no one's to take.
    outcome.keys = claims.KeysOf(installation, lastCall);
    const KeySet set = KeySet::Stored(outcome.keys);
    std::vector<std::wstring> removed;
    for (std::size_t i = 0; i < outcome.keys.size(); ++i) {
        UndoOutcome::Kept kept = UndoOutcome::Kept::No;
        switch (claims.Drop(set[set.Index(i)], installation)) {
        case Claims::Undo::Remove: removed.push_back(outcome.keys[i]); break;
        case Claims::Undo::KeptClaimed: kept = UndoOutcome::Kept::Claimed; break;
        case Claims::Undo::KeptFound: kept = UndoOutcome::Kept::Found; break;
        }
        outcome.kept.push_back(kept);
    }
    outcome.installationStays = claims.Holds(installation);
    if (!removed.empty()) {
        try {
            outcome.removal = RemoveEntriesLeavingClaims(files, removed);
        } catch (const IoError& e) {
            // With no list there is nothing to remove, but the claims must still go: zeros, one
            // per removed key, let the steps below run as usual.
            if (!(missingIsEmpty && e.Code() == ERROR_FILE_NOT_FOUND)) throw;
            outcome.removal.dropped.assign(removed.size(), 0);
        }
    }
    // Counted for every key, in keys' order: a kept one dropped nothing.
    std::vector<std::size_t> dropped;
    // r advances only past keys that were not kept: kept {No, Claimed, No} with counts {2, 1}
    // gives {2, 0, 1}.
    for (std::size_t i = 0, r = 0; i < outcome.keys.size(); ++i)
        dropped.push_back(outcome.kept[i] == UndoOutcome::Kept::No ? outcome.removal.dropped[r++] : 0);
    outcome.removal.dropped = std::move(dropped);
    if (claims.Changed()) claims.Write(files.claims, files.temp);
    return outcome;
}

void SettleClaims(const ListFiles& files, const std::wstring& installation) {
    // Without the lock, a claim written by another process between this read and the write would
    // be lost.
    ListLock lock(files.list);
    Claims claims = Claims::Read(files.claims);
    claims.Settle(installation);
    if (claims.Changed()) claims.Write(files.claims, files.temp);
}

unsigned long InstallationName(const std::wstring& path, std::wstring& name) {
    const unsigned long error = FullName(path, name);
    // Success leaves here too. Only a missing record goes on to be named by its folder.
    if (error != ERROR_FILE_NOT_FOUND) return error;
    std::wstring full(32768, L'\0');
    wchar_t* own = nullptr;
    const DWORD size = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), &own);
    // own is null where the path ends in a separator, so there is no file name to put after the
    // folder.
    if (!size || size >= full.size() || !own) return error;
    std::wstring folder;
    if (const unsigned long folderError = FullName(full.substr(0, static_cast<std::size_t>(own - full.data())), folder))
        return folderError;
    if (!folder.ends_with(L'\\')) folder += L'\\';
    name = folder + own;
    return 0;
}

}  // namespace opcreg
