// Owns one handle of the system and closes it when it goes (the window
// toolkit's kinds are in ui/handles.h). Usable without
// <windows.h>: every handle kind here is a void* to the code that holds it,
// and each kind's close is defined out of line (handle.cpp), so a header can
// hold a handle by value and only the code that calls the system sees its types.
//
// Traits give the value that owns nothing (INVALID_HANDLE_VALUE for a file,
// null for the rest) and how to close. Copying is refused, moving hands over.
#pragma once

#include <cstdint>
#include <utility>

namespace opcreg {

template <class Traits>
class UniqueHandle {
public:
    using Type = typename Traits::Type;

    UniqueHandle() = default;
    explicit UniqueHandle(Type h) noexcept : h_(h) {}
    UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, Traits::Empty())) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, Traits::Empty()));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    Type get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != Traits::Empty(); }
    Type release() noexcept { return std::exchange(h_, Traits::Empty()); }
    void reset(Type h = Traits::Empty()) noexcept {
        if (h_ != Traits::Empty()) Traits::Close(h_);
        h_ = h;
    }

private:
    Type h_ = Traits::Empty();
};

// A file: empty at INVALID_HANDLE_VALUE.
struct FileHandleTraits {
    using Type = void*;
    static Type Empty() noexcept { return reinterpret_cast<Type>(static_cast<std::intptr_t>(-1)); }
    static void Close(Type h) noexcept;
};
// A mutex, process, thread or other kernel object: empty at null.
struct KernelHandleTraits {
    using Type = void*;
    static Type Empty() noexcept { return nullptr; }
    static void Close(Type h) noexcept;
};
// An open registry key.
struct RegKeyTraits {
    using Type = void*;
    static Type Empty() noexcept { return nullptr; }
    static void Close(Type h) noexcept;
};

using UniqueFile = UniqueHandle<FileHandleTraits>;
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueRegKey = UniqueHandle<RegKeyTraits>;

}  // namespace opcreg
