/*
 * Turns objects-file text into distinct title and key pairs, and a list entry back into one line
 * of such text. ReadObjectsFile feeds blocks to ObjectsReader::Read, which cuts them at LF and
 * hands each line to TakeLine; that checks the line and looks its key up through SlotOf. Finish
 * has to come after the last Read, or a last line without LF would be lost.
 */
#include "registration/objects_file.h"

#include "platform/code_page.h"
#include "platform/file.h"
#include "registration/object_entry.h"

#include <algorithm>
#include <memory>

namespace opcreg {
namespace {

std::size_t Hash(std::wstring_view key) {
    std::uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
    for (const wchar_t c : key) hash = (hash ^ static_cast<std::uint16_t>(c)) * 0x100000001B3ull;
    // The high half is folded in because SlotOf takes its index from the low bits, and a 32-bit
    // size_t would drop the rest.
    return static_cast<std::size_t>(hash ^ hash >> 32);
}

}  // namespace

bool ObjectsReader::Read(std::string_view bytes) {
    if (malformed_.line) return false;
    for (std::size_t end; (end = bytes.find('\n')) != std::string_view::npos; bytes.remove_prefix(end + 1)) {
        std::string_view line(bytes.data(), end);
        // A line begun in an earlier block is completed in partial_, and line then points into it,
        // so partial_ may be cleared only after TakeLine.
        if (!partial_.empty()) line = partial_.append(line.data(), end);
        const bool taken = TakeLine(line);
        partial_.clear();
        if (!taken) return false;
    }
    partial_.append(bytes.data(), bytes.size());
    return true;
}

bool ObjectsReader::Finish() {
    if (malformed_.line) return false;
    const bool taken = partial_.empty() || TakeLine(partial_);
    partial_.clear();
    return taken;
}

bool ObjectsReader::TakeLine(std::string_view line) {
    ++lines_;
    if (lines_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return true;
    std::size_t tab = 0;
    if (!FromUtf8Strictly(line, text_))
        malformed_.reason = L"not UTF-8 text";
    else if ((tab = text_.find(L'\t')) == std::wstring::npos || text_.find(L'\t', tab + 1) != std::wstring::npos)
        malformed_.reason = L"expected a title, one tab and a key";
    else if (tab == 0)
        malformed_.reason = L"the title is empty";
    else if (tab + 1 == text_.size())
        malformed_.reason = L"the key is empty";
    if (malformed_.reason) {
        malformed_.line = lines_;
        return false;
    }

    // Grown before the lookup, for SlotOf needs a free slot to end its probing and a power of two
    // for its mask. With 32 objects in 64 slots, 2 * 33 > 64 doubles the table to 128; the places
    // are then filed again, since the mask has changed.
    if (2 * (objects_.size() + 1) > slots_.size()) {
        std::vector<std::size_t>(std::max<std::size_t>(64, 2 * slots_.size())).swap(slots_);
        for (std::size_t i = 0; i < objects_.size(); ++i) SlotOf(objects_[i].key) = i + 1;
    }
    const std::wstring_view key(text_.data() + tab + 1, text_.size() - tab - 1);
    std::size_t& slot = SlotOf(key);
    if (!slot) {
        slot = objects_.size() + 1;
        objects_.push_back({std::wstring(text_.data(), tab), std::wstring(key)});
        if (lines_of_) lines_of_->lines.push_back(lines_);
    } else if (lines_of_ && !lines_of_->retitled) {
        const std::wstring_view title(text_.data(), tab);
        const std::wstring& first = objects_[slot - 1].title;
        // Titles that encode to the same stored bytes count as one. lines runs parallel to
        // objects_, so the ObjectLines must come in empty for slot - 1 to find the first line.
        if (title != first && EncodeAnsi(title, ObjectEntry::kTitleCapacity) !=
                                  EncodeAnsi(first, ObjectEntry::kTitleCapacity)) {
            lines_of_->retitled = lines_;
            lines_of_->retitledFirst = lines_of_->lines[slot - 1];
        }
    }
    return true;
}

// The slot of key's object, or the free one where it would go.
std::size_t& ObjectsReader::SlotOf(std::wstring_view key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash(key) & mask;; i = (i + 1) & mask)
        if (!slots_[i] || objects_[slots_[i] - 1].key == key) return slots_[i];
}

std::optional<std::vector<NewObject>> ReadObjectsFile(const std::wstring& path, MalformedLine& malformed,
                                                      std::size_t blockSize, ObjectLines* lines) {
    File file = File::OpenForReading(path);
    const std::unique_ptr<char[]> block(new char[blockSize]);
    ObjectsReader reader(lines);
    bool wellFormed = true;
    while (const std::size_t read = file.Read(block.get(), blockSize))
        if (!(wellFormed = reader.Read({block.get(), read}))) break;
    file.Close();
    if (!(wellFormed && reader.Finish())) {
        malformed = reader.Malformed();
        return std::nullopt;
    }
    return std::move(reader.Objects());
}

std::optional<std::wstring> ObjectsFileLine(const ObjectEntry& entry) {
    if (entry.IsDamaged()) return std::nullopt;
    std::wstring line = DecodeAnsi(entry.TitleBytes());
    line += L"\t";
    line += DecodeAnsi(entry.KeyBytes());
    // The one tab put in, with text on either side, and no line break.
    const std::size_t tab = line.find(L'\t');
    // Title "A" and key "K" give "A", tab, "K": tab is 1, size 3, and no second tab follows. A tab
    // inside either text shows up as a second one, and an empty key leaves tab + 1 equal to the
    // size.
    if (tab == 0 || tab + 1 == line.size() || line.find(L'\t', tab + 1) != std::wstring::npos ||
        line.find_first_of(L"\r\n") != std::wstring::npos)
        return std::nullopt;
    line += L"\r\n";
    return line;
}

}  // namespace opcreg
