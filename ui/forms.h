// The window layer: the application object and the one form it builds, a
// top-level window with a panel that shows one line of text and a timer that
// ticks on the form's window. The form is described by data the compiler
// checks (FormDescription): settings as aggregates, the panel, the timer and
// the handlers as members of the form's own class.
//
// Building the form (TApplication::CreateForm):
//  1. The form object is constructed, its panel and timer with it.
//  2. The description is applied. The form font's height is adjusted to the
//     screen's pixels per inch; the height of "0" in that font is measured,
//     and when it differs from TextHeight every position and size, and the
//     panel's own font, are scaled by measured / TextHeight. Then the form's
//     window is created hidden, the panel's window inside it, and the timer is
//     armed, so that it counts from before OnCreate. An AutoSize form then
//     fits its client area to the panel and keeps that size: neither the frame
//     nor maximising changes it.
//  3. OnCreate runs. An exception leaving it goes to the error display, and
//     creation completes.
// A failure of the layer itself in steps 1 and 2 is not the program's: a value
// the compiler cannot check (a TextHeight or PixelsPerInch that is not
// positive), a window, font or timer the system will not give. The process
// then ends through HaltWithFailure with exit status 1.
//
// Run shows the form in the show state the program was started with
// (maximised, minimised without activation, or else normally) and runs the
// message loop; closing the form ends the loop. Handlers run on the one
// thread inside whatever message loop is running, a message box's included;
// an exception leaving one goes to the error display.
//
// The orderly halt (halt.h) destroys the form and its windows.
#pragma once

#include "platform/error.h"
#include "ui/handles.h"
#include "ui/property.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

namespace opcreg {

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

class TForm;
class TPanel;
class TTimer;

// A handler of a form's event, a member function of the form's own class.
template <class FormClass>
using THandler = void (FormClass::*)(TObject* Sender);
// A handler bound to its form object.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// A failure of the layer itself while it builds the form.
class FormError : public Error {
public:
    using Error::Error;
};

// The system colours and character sets the program's form uses, by their
// values in the system.
enum class SystemColor : int { WindowText = 8, BtnFace = 15 };
enum class FontCharset : unsigned char { Default = 1, Russian = 204 };

struct TFont {
    std::wstring_view Name;
    int Height = 0;  // as in a LOGFONT: negative is the character height in pixels
    bool Bold = false;
    bool Italic = false;
    FontCharset Charset = FontCharset::Default;
    SystemColor Color = SystemColor::WindowText;
};

// Positions and sizes are in pixels at the form's PixelsPerInch.
struct FormSettings {
    std::wstring_view WindowClass;  // also the form's name in the layer's errors
    std::wstring_view Caption;
    bool AutoSize = false;
    int ClientWidth = 0;
    int ClientHeight = 0;
    SystemColor Color = SystemColor::BtnFace;
    TFont Font{};  // the measure for scaling; nothing is drawn with it
    int PixelsPerInch = 96;
    int TextHeight;  // of "0" in Font at PixelsPerInch
};

struct PanelSettings {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    std::optional<TFont> Font{};  // none: the form's
    SystemColor Color = SystemColor::BtnFace;
};

// A form's description. Members without a default must be given: the build
// makes a missing one an error.
template <class FormClass>
struct FormDescription {
    FormSettings Form;
    THandler<FormClass> OnCreate = nullptr;
    struct {
        TPanel FormClass::*Component;
        PanelSettings Settings;
    } Panel;
    struct {
        TTimer FormClass::*Component;
        THandler<FormClass> OnTimer;
        unsigned Interval = 1000;  // milliseconds
    } Timer;
};

// Shows Caption on a single line, centred both ways and clipped at its
// edges, tabs expanded, every character as it is (an ampersand is not a
// mnemonic prefix), inside a raised outer bevel of width 1. The caption is
// also the text of the panel's window, whose class is kPanelClass.
inline constexpr wchar_t kPanelClass[] = L"TPanel";
class TPanel : public TObject {
public:
    TPanel();

    StringProperty Caption;

private:
    friend class TForm;
    friend struct WindowProcedures;

    void Create(void* parent, const PanelSettings& placed);  // placed: scaled, with its font
    void Paint();

    SystemColor color_ = SystemColor::BtnFace;
    SystemColor textColor_ = SystemColor::WindowText;
    UniqueGdiObject font_;
    UniqueWindow window_;  // goes before its font
};

// The form's timer: its OnTimer runs in every message loop of the thread, once
// per Interval.
class TTimer : public TObject {
private:
    friend class TForm;
    friend struct WindowProcedures;

    TNotifyEvent onTimer_;
};

// A form's description resolved for one form object: its own panel and timer,
// its handlers bound to it.
struct FormParts {
    const FormSettings& Settings;
    TPanel& Panel;
    const PanelSettings& PanelLayout;
    TTimer& Timer;
    unsigned Interval;
    TNotifyEvent OnTimer;
    TNotifyEvent OnCreate;

    template <class FormClass>
    static FormParts Of(FormClass& form, const FormDescription<FormClass>& description);
};

// A top-level window with a sizeable frame, system menu, minimise and
// maximise buttons; its window class is the description's WindowClass.
class TForm : public TObject {
protected:
    TForm() = default;

private:
    friend class TApplication;
    friend struct WindowProcedures;

    // Steps 2 and 3 of building (see the top of this file).
    void Build(const FormParts& parts);
    void Created(const TNotifyEvent& onCreate);
    void Show(int showCommand);

    UniqueWindow window_;
    TTimer* timer_ = nullptr;
    int fitWidth_ = 0;  // the window size that fits the content, once known
    int fitHeight_ = 0;
};

class TApplication {
public:
    // Arranges for the orderly halt to destroy the form. Call it first.
    void Initialize();

    // Builds the program's form of type FormClass from FormClass::Description
    // (see the top of this file). reference points at the form from before
    // its OnCreate runs.
    template <class FormClass>
    void CreateForm(FormClass*& reference);

    // Shows the form and runs the message loop until the form is closed.
    void Run();

    // The error display for the exception being handled: call it inside a
    // catch block. Shows the exception's message in an error box
    // (ShowErrorBox).
    void HandleException();

private:
    friend class TForm;

    [[noreturn]] void FailBuilding();

    std::unique_ptr<TForm> mainForm_;
};

extern TApplication Application;

template <class FormClass>
void TApplication::CreateForm(FormClass*& reference) {
    static_assert(std::is_base_of_v<TForm, FormClass>);
    const FormDescription<FormClass>& description = FormClass::Description;
    FormClass* form = nullptr;
    try {
        auto created = std::make_unique<FormClass>();
        form = created.get();
        // Main from the start, so that closing it during OnCreate ends the program.
        mainForm_ = std::move(created);
    } catch (...) {
        FailBuilding();
    }
    reference = form;
    const FormParts parts = FormParts::Of(*form, description);
    form->Build(parts);
    form->Created(parts.OnCreate);
}

template <class FormClass>
FormParts FormParts::Of(FormClass& form, const FormDescription<FormClass>& description) {
    const auto bind = [&form](THandler<FormClass> handler) -> TNotifyEvent {
        if (!handler) return {};
        return [&form, handler](TObject* sender) { (form.*handler)(sender); };
    };
    return {.Settings = description.Form,
            .Panel = form.*description.Panel.Component,
            .PanelLayout = description.Panel.Settings,
            .Timer = form.*description.Timer.Component,
            .Interval = description.Timer.Interval,
            .OnTimer = bind(description.Timer.OnTimer),
            .OnCreate = bind(description.OnCreate)};
}

}  // namespace opcreg
