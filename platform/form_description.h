// A form description: the settings of a form and of the components it owns,
// kept as data that the window layer reads when it builds the form (see
// forms.h). A setting names a property and gives its value; the layer applies
// the settings in the order they are listed, so a later one sees the effect of
// an earlier one. An unknown property or a value of the wrong kind is a fault
// of the layer's input and stops the building of the form.
//
// Properties the layer reads:
//   form:   Caption (text), AutoSize (boolean), ClientWidth, ClientHeight,
//           PixelsPerInch, TextHeight (integers), Color (a COLOR_ name),
//           Font.Name (text), Font.Height (integer, as in a LOGFONT: negative
//           is the character height in pixels), Font.Charset (a _CHARSET
//           name), OnCreate (the name of a published handler);
//   TPanel: Left, Top, Width, Height (integers), Color, ParentFont (boolean),
//           Font.Name, Font.Height, Font.Charset, Font.Bold, Font.Italic
//           (booleans), Font.Color (a COLOR_ name);
//   TTimer: Enabled (boolean), Interval (integer, milliseconds), OnTimer.
// Positions and sizes are in pixels at the description's PixelsPerInch.
#pragma once

#include <span>
#include <string_view>

namespace opcreg {

struct Value {
    enum class Kind { Integer, Boolean, Text, Identifier };

    Kind kind;
    int integer;
    std::wstring_view text;  // of Text and Identifier

    static constexpr Value Int(int v) { return {Kind::Integer, v, {}}; }
    static constexpr Value Bool(bool v) { return {Kind::Boolean, v ? 1 : 0, {}}; }
    static constexpr Value Text(std::wstring_view v) { return {Kind::Text, 0, v}; }
    // A constant of the layer (COLOR_BTNFACE) or a published handler's name.
    static constexpr Value Ident(std::wstring_view v) { return {Kind::Identifier, 0, v}; }
};

struct Setting {
    std::wstring_view property;
    Value value;
};

struct ComponentDescription {
    std::wstring_view name;  // also the published field it is bound to
    std::wstring_view type;  // TPanel or TTimer
    std::span<const Setting> settings;
};

struct FormDescription {
    std::wstring_view name;
    std::wstring_view type;  // also the name of the form's window class
    std::span<const Setting> settings;
    std::span<const ComponentDescription> components;
};

}  // namespace opcreg
