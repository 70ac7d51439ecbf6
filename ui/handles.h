// The window toolkit's handle kinds, held as platform/handle.h holds the
// system's: a void* each, closed out of line (handles.cpp), so that only the
// toolkit's code sees the window and drawing functions and a program without
// windows imports none of them.
#pragma once

#include "platform/handle.h"

namespace opcreg {

// A pen, brush, font or bitmap.
struct GdiObjectTraits {
    using Type = void*;
    static Type Empty() noexcept { return nullptr; }
    static void Close(Type h) noexcept;
};
// A window; destroying it destroys its children.
struct WindowTraits {
    using Type = void*;
    static Type Empty() noexcept { return nullptr; }
    static void Close(Type h) noexcept;
};

// A device context of the whole screen, from GetDC(null). Only the screen's:
// a window's device context is released with its window, which this kind has
// no room for.
struct ScreenDcTraits {
    using Type = void*;
    static Type Empty() noexcept { return nullptr; }
    static void Close(Type h) noexcept;
};

using UniqueGdiObject = UniqueHandle<GdiObjectTraits>;
using UniqueWindow = UniqueHandle<WindowTraits>;
using UniqueScreenDc = UniqueHandle<ScreenDcTraits>;

}  // namespace opcreg
