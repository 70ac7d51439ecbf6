// A text property of a control (a caption): its owner hears of every change
// and shows it at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace opcreg {

class StringProperty {
public:
    using Listener = std::function<void(const std::wstring&)>;

    StringProperty() = default;
    explicit StringProperty(Listener changed) : changed_(std::move(changed)) {}

    const std::wstring& Get() const { return value_; }
    void Set(std::wstring value) {
        value_ = std::move(value);
        if (changed_) changed_(value_);
    }
    StringProperty& operator=(std::wstring value) {
        Set(std::move(value));
        return *this;
    }
    StringProperty& operator+=(std::wstring_view tail) {
        Set(value_ + std::wstring(tail));
        return *this;
    }

private:
    std::wstring value_;
    Listener changed_;
};

}  // namespace opcreg
