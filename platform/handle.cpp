#include "platform/handle.h"

#include "platform/win.h"

namespace opcreg {

void FileHandleTraits::Close(Type h) noexcept { ::CloseHandle(h); }
void KernelHandleTraits::Close(Type h) noexcept { ::CloseHandle(h); }
// RegKeyTraits::Close is the registry's (registry.cpp): its library is bound
// on first use.

}  // namespace opcreg
