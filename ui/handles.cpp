/*
 * Casts each void* back to its Win32 type and releases it with that kind's own call.
 */
#include "ui/handles.h"

#include "platform/win.h"

namespace opcreg {

void GdiObjectTraits::Close(Type h) noexcept { ::DeleteObject(static_cast<HGDIOBJ>(h)); }
void WindowTraits::Close(Type h) noexcept { ::DestroyWindow(static_cast<HWND>(h)); }
void ScreenDcTraits::Close(Type h) noexcept { ::ReleaseDC(nullptr, static_cast<HDC>(h)); }

}  // namespace opcreg
