/*
 * Puts failures, undo results and counts into words, and tells what storing does to a title or
 * key. Reason works from an error's code. Altered and StoredAlike instead run the texts through
 * the encoding the list uses, so their answers depend on the system's ANSI code page.
 */
#include "registration/words.h"

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/numbers.h"
#include "platform/win.h"
#include "registration/key_set.h"
#include "registration/object_entry.h"
#include "registration/server.h"

namespace opcreg {

std::wstring CodePage() { return L"code page " + Decimal(::GetACP()); }

std::wstring Reason(const std::wstring& file, const Error& e, bool changing, const wchar_t* program) {
    const auto* io = dynamic_cast<const IoError*>(&e);
    if (!io) return e.Message();
    const unsigned long code = io->Code();
    std::wstring words = e.Message();
    bool own = false;
    switch (code) {
    case IoError::kAccessDenied:
        // Windows answers access denied for a folder opened as a file and for writing to a
        // read-only file, so the file itself is looked at to tell them apart. Read-only explains
        // the refusal of a change, not of a read.
        if (IsFolder(file))
            words = L"is a folder";
        else if (changing && IsReadOnlyFile(file))
            words = L"the file is read-only";
        else if (words == IoErrorMessage(code))
            words = L"access denied";
        break;
    case IoError::kSharingViolation:
    case ERROR_LOCK_VIOLATION:
        // Only the system's stock text for the code gives way; a message the error brought of its
        // own says more and stays.
        if (words == IoErrorMessage(code)) words = L"in use by another program";
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        if (words == IoErrorMessage(code)) words = L"the disk is full";
        break;
    case IoError::kShortRead:
        own = true;
        if (words == IoErrorMessage(code)) words = L"a record was read short";
        break;
    case IoError::kNotClaims:
        own = true;
        break;
    case IoError::kShortWrite:
        own = true;
        if (words == IoErrorMessage(code)) words = L"a record was written short (a full disk, as a rule)";
        break;
    }
    // ERROR_DISK_FULL reads "the disk is full (system code 112)". An own code names the program
    // instead, so that nobody looks it up among the system's.
    return words + (own ? L" (" + std::wstring(program) + L"'s own code " : std::wstring(L" (system code ")) +
           Decimal(code) + L")";
}

std::wstring NoServer() {
    return std::wstring(L"the server is not installed for this user: HKEY_CURRENT_USER\\") + kServerKey +
           L" has no value " + kServerPathValue;
}

std::wstring Undone(UndoOutcome::Kept kept, std::size_t dropped) {
    switch (kept) {
    case UndoOutcome::Kept::Claimed: return L"kept: another installation asked for it too";
    case UndoOutcome::Kept::Found: return L"kept: listed before this installation, not by one that keeps a record";
    case UndoOutcome::Kept::No: break;
    }
    // A claimed key may have no entry left in the list, so a count of zero is no failure and has
    // words of its own.
    return dropped ? L"removed " + Decimal(dropped) : L"not listed";
}

std::wstring CountsLine(const Counts& c, bool dry) {
    return std::wstring(dry ? L"in all, were it done: " : L"in all: ") + Decimal(c.added) + L" added, " +
           Decimal(c.listed) + L" already listed, " + Decimal(c.removed) + L" entries removed, " +
           Decimal(c.unlisted) + L" not listed, " + Decimal(c.altered) + L" stored otherwise";
}

std::vector<std::wstring> Altered(const NewObject& object) {
    std::vector<std::wstring> altered;
    // Encoding and decoding again shows what the list will hold: in code page 1251 the key Café
    // comes back as Cafe, and one of 50 K's as 33.
    const std::wstring title = DecodeAnsi(EncodeAnsi(object.title, ObjectEntry::kTitleCapacity));
    if (title != object.title) altered.push_back(L"title stored as \"" + title + L"\" (" + CodePage() + L")");
    const std::wstring key = DecodeAnsi(ObjectEntry::StoredKey(object.key));
    if (key != object.key) altered.push_back(L"key stored as \"" + key + L"\" (" + CodePage() + L")");
    return altered;
}

std::optional<std::wstring> StoredAlike(const std::wstring& path, const std::vector<NewObject>& objects,
                                        const ObjectLines& lines) {
    const auto both = [&](std::uint64_t first, std::uint64_t second) {
        return path + L", lines " + Decimal(first) + L" and " + Decimal(second) + L": ";
    };
    // retitled is both the flag and the second line's number: 0 means that no key was given two
    // titles.
    if (lines.retitled)
        return both(lines.retitledFirst, lines.retitled) + L"one key with two titles: which is meant cannot be known";
    std::vector<std::wstring> given;
    for (const NewObject& object : objects) given.push_back(object.key);
    const KeySet keys = KeySet::Stored(given);
    // For each stored key, the index of the first object that has it; objects.size(), which is no
    // index, marks a key not met yet.
    std::vector<std::size_t> first(keys.Size(), objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        std::size_t& f = first[keys.Index(i)];
        if (f == objects.size()) {
            // f refers into first, so this records object i for the later ones with the same
            // stored key. Each of those is compared with the first alone, which is enough: titles
            // that all equal the first's equal one another. Titles are compared as stored, so two
            // that differ only past the cut pass as duplicates.
            f = i;
        } else if (EncodeAnsi(objects[f].title, ObjectEntry::kTitleCapacity) !=
                   EncodeAnsi(objects[i].title, ObjectEntry::kTitleCapacity)) {
            return both(lines.lines[f], lines.lines[i]) + L"the keys \"" + objects[f].key + L"\" and \"" +
                   objects[i].key + L"\" are both stored as \"" + DecodeAnsi(keys[keys.Index(i)]) +
                   L"\" (" + CodePage() + L"), with other titles: the list would keep one entry for both";
        }
    }
    return std::nullopt;
}

}  // namespace opcreg
