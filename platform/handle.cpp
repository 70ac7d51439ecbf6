#include "platform/handle.h"

#include "platform/win.h"

namespace opcreg {

void FileHandleTraits::Close(Type h) noexcept { ::CloseHandle(h); }
void KernelHandleTraits::Close(Type h) noexcept { ::CloseHandle(h); }
void RegKeyTraits::Close(Type h) noexcept { ::RegCloseKey(static_cast<HKEY>(h)); }

}  // namespace opcreg
