/*
 * Keeps the claims in memory as lines sorted by stored key, so that lookups are binary searches,
 * and moves them between that form and the text file. Read parses the whole file or throws,
 * folding lines of one stored key together. Add, SetAdded, Remove and Settle then edit the lines
 * and set changed_ only where something really differs. Write puts the lines back as text and
 * clears changed_ once the file is in place.
 */
#include "registration/claims.h"

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/win.h"
#include "registration/object_entry.h"

#include <algorithm>

namespace opcreg {

namespace {

constexpr std::string_view kAdded = "added", kFound = "found";
constexpr char kPending = '+';

// Empty fields are kept: "a", tab, tab, "b" gives three, the middle one empty, which lets Read
// refuse an empty key or installation. At the last field tab is npos, and substr cuts the
// oversized count down to what is left.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab - at));
        if (tab == std::string_view::npos) return fields;
        at = tab + 1;
    }
}

}  // namespace

// Ordinal comparison with case ignored (the TRUE), so "Setup" and "SETUP" name one installation
// whatever the user's locale.
bool Claims::Same(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::vector<Claims::Claimant>::iterator Claims::Of(Line& line, const std::wstring& installation) {
    return std::find_if(line.claimants.begin(), line.claimants.end(),
                        [&](const Claimant& c) { return Same(c.installation, installation); });
}

// The result may be the end or the line of a greater key, so a caller must compare stored before
// using it; as it stands, it is where an insertion keeps the order.
std::vector<Claims::Line>::iterator Claims::Find(const std::string& stored) {
    return std::lower_bound(lines_.begin(), lines_.end(), stored,
                            [](const Line& line, const std::string& s) { return line.stored < s; });
}

std::vector<Claims::Line>::const_iterator Claims::Find(const std::string& stored) const {
    // The cast is sound because the other overload only searches and changes nothing.
    return const_cast<Claims*>(this)->Find(stored);
}

Claims Claims::Read(const std::wstring& path) {
    Claims claims;
    std::string text;
    try {
        File file = WaitOut([&] { return File::TryOpenForReading(path); }).OrRaise(path);
        text.resize(static_cast<std::size_t>(file.Size()));
        if (file.Read(text.data(), text.size()) != text.size()) throw IoError(IoError::kShortRead).In(path);
        file.Close();
    } catch (const IoError& e) {
        // Only a missing file counts as no claims. Any other failure must go up, or a later Write
        // would replace claims that were merely unreadable.
        if (e.Code() != ERROR_FILE_NOT_FOUND) throw;
        return claims;
    }

    const auto notClaims = [&] { return IoError(IoError::kNotClaims).In(path); };
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) throw notClaims();  // written whole, or not at all
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        // Write ends lines with CR LF; a bare LF is accepted too.
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::vector<std::string_view> fields = Fields(line);
        if (fields.size() < 3 || (fields[0] != kAdded && fields[0] != kFound) || fields[1].empty()) throw notClaims();
        std::wstring key;
        if (!FromUtf8Strictly(fields[1], key)) throw notClaims();
        std::string stored = ObjectEntry::StoredKey(key);
        auto claim = claims.Find(stored);
        if (claim == claims.lines_.end() || claim->stored != stored) {
            claim = claims.lines_.insert(claim, Line{std::move(stored), std::move(key), fields[0] == kAdded, {}});
        } else {
            // Another line of the same stored key: a recorded installation
            // listed it only where both say so.
            claim->added = claim->added && fields[0] == kAdded;
        }
        // A repeated installation, compared without case, keeps its first mention and that one's
        // pending mark. A lone "+" is refused, as nothing is left of the name.
        for (std::size_t i = 2; i < fields.size(); ++i) {
            std::string_view field = fields[i];
            Claimant claimant;
            claimant.pending = field.starts_with(kPending);
            if (claimant.pending) field.remove_prefix(1);
            if (field.empty() || !FromUtf8Strictly(field, claimant.installation)) throw notClaims();
            if (Of(*claim, claimant.installation) == claim->claimants.end()) claim->claimants.push_back(claimant);
        }
    }
    return claims;
}

bool Claims::Add(const std::string& stored, const std::wstring& key, bool listed, const std::wstring& installation) {
    auto line = Find(stored);
    if (line == lines_.end() || line->stored != stored) {
        // With no installation there is nobody to record, and a key without a line already counts
        // as not added.
        if (installation.empty()) return false;
        line = lines_.insert(line, Line{stored, key, false, {}});
    }
    // An add that lists the key makes the listing the adder's: a recorded
    // installation's, or no one's.
    if (!listed && line->added != !installation.empty()) {
        line->added = !installation.empty();
        changed_ = true;
    }
    // A claim held from before keeps its pending mark as it is, so a repeated add does not turn a
    // settled claim into a pending one.
    if (installation.empty() || Of(*line, installation) != line->claimants.end()) return false;
    line->claimants.push_back({installation, true});
    changed_ = true;
    return true;
}

bool Claims::Added(const std::string& stored) const {
    const auto line = Find(stored);
    return line != lines_.end() && line->stored == stored && line->added;
}

void Claims::SetAdded(const std::string& stored, bool added) {
    const auto line = Find(stored);
    if (line != lines_.end() && line->stored == stored && line->added != added) {
        line->added = added;
        changed_ = true;
    }
}

// The claimants stay; only the mark turns to "found", so Added answers false from here on.
void Claims::Remove(const std::string& stored) { SetAdded(stored, false); }

void Claims::Settle(const std::wstring& installation) {
    for (Line& line : lines_) {
        const auto claimant = Of(line, installation);
        if (claimant != line.claimants.end() && claimant->pending) {
            claimant->pending = false;
            changed_ = true;
        }
    }
}

// Each failure throws before changed_ is cleared, so the claims still count as unsaved.
void Claims::Write(const std::wstring& path, const std::wstring& temp) {
    if (lines_.empty()) {
        if (const Refusal refused = WaitOut([&] { return TryDeleteFile(path); })) throw IoError(refused).In(path);
        changed_ = false;
        return;
    }
    std::string text;
    for (const Line& line : lines_) {
        text += line.added ? kAdded : kFound;
        // The key goes out as first given, not in stored form; Read derives the stored form again.
        text += '\t' + ToUtf8(line.key);
        for (const Claimant& claimant : line.claimants) {
            text += '\t';
            if (claimant.pending) text += kPending;
            text += ToUtf8(claimant.installation);
        }
        text += "\r\n";
    }
    TemporaryFile file = WaitOut([&] { return TemporaryFile::TryCreate(temp); }).OrRaise(temp);
    file.Handle().WriteWholeAt(0, text.data(), text.size());
    // Flushed before the commit, so that the file at path is replaced only after the new text has
    // been written out.
    file.Handle().Flush();
    if (const Refusal refused = WaitOut([&] { return file.TryCommitOver(path); })) throw IoError(refused).In(path);
    changed_ = false;
}

}  // namespace opcreg
