/*
 * Keeps a record in memory until Finish writes it in one go, and reads the keys of such a record
 * back. The constructor already creates the file, so a path that cannot be written fails before
 * any Add; Finish gives up the handle and so may be called only once.
 */
#include "registration/record.h"

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file_place.h"
#include "platform/win.h"

#include <algorithm>

namespace opcreg {

Record::Record(std::wstring path) : path_(std::move(path)) {
    file_.reset(::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (const unsigned long error = !file_ ? ::GetLastError() : FullName(path_, installation_))
        throw IoError(error).In(path_);
}

void Record::Add(const NewObject& object) {
    // The record names keys for an undo: a title's tab or line break, which
    // a line cannot hold, becomes a blank.
    std::wstring title = object.title;
    std::replace_if(title.begin(), title.end(), [](wchar_t c) { return c == L'\t' || c == L'\r' || c == L'\n'; },
                    L' ');
    text_ += title + L"\t" + object.key + L"\r\n";
}

void Record::Finish() {
    const std::string bytes = ToUtf8(text_);
    DWORD written = 0;
    const BOOL wrote = ::WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // The error is taken before CloseHandle, which could overwrite it. The handle is closed even
    // after a failed write, and a write error wins over a close error.
    const unsigned long code = !wrote ? ::GetLastError() : written != bytes.size() ? IoError::kShortWrite : 0;
    const bool closed = ::CloseHandle(file_.release());
    if (code || !closed) throw IoError(code ? code : ::GetLastError()).In(path_);
}

std::optional<std::vector<std::wstring>> RecordedKeys(const std::wstring& path, MalformedLine& malformed) {
    std::optional<std::vector<NewObject>> objects;
    try {
        objects = ReadObjectsFile(path, malformed);
    } catch (const IoError& e) {
        // Only a missing file counts as an empty record; other read errors go on to the caller.
        if (e.Code() != ERROR_FILE_NOT_FOUND) throw;
        return std::vector<std::wstring>{};
    }
    if (!objects) return std::nullopt;
    std::vector<std::wstring> keys;
    for (const NewObject& object : *objects) keys.push_back(object.key);
    return keys;
}

}  // namespace opcreg
