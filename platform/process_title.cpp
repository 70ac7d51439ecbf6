/*
 * Cuts a title out of a path as text alone, with the caller supplying the lower-casing.
 */
#include "platform/process.h"

namespace opcreg {

std::wstring ApplicationTitleFromPath(std::wstring_view path,
                                      const std::function<void(std::wstring&)>& toLower) {
    if (auto slash = path.find_last_of(L"\\/:"); slash != std::wstring_view::npos)
        path.remove_prefix(slash + 1);
    std::wstring title(path.substr(0, path.find(L'.')));
    // A title of one character or none skips toLower; OPCTool passes it PCTool.
    if (title.size() > 1) {
        std::wstring rest = title.substr(1);
        toLower(rest);
        title.replace(1, std::wstring::npos, rest);
    }
    return title;
}

}  // namespace opcreg
