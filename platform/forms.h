// The window layer: an application object that owns the forms, forms built
// from a description kept as data (form_description.h), and the two
// components the program uses: a panel that shows one line of text and a
// timer that ticks on its form's window.
//
// Building a form (TApplication::CreateForm):
//  1. The form object is constructed. Its constructor publishes, by name, the
//     fields that receive its components and the handlers its events name.
//  2. The description is read: the form's own settings; then the scale (the
//     form font's height is adjusted to the screen's pixels per inch, the
//     height of "0" in that font is measured, and when it differs from the
//     stored TextHeight every position, size and panel font that follows is
//     scaled by measured / stored); then the form's window, created hidden;
//     then each component in turn, created by type, bound to its field and
//     given its settings. A timer is armed as soon as it is enabled with a
//     handler, so it counts from before OnCreate. An AutoSize form then fits
//     its client area to its components and keeps that size: neither the
//     frame nor maximising changes it.
//  3. OnCreate runs. An exception leaving it is handed to the error display
//     and creation completes.
// A failure of the layer itself in steps 1 and 2 (a bad description, a window
// or timer the system will not give) is not the program's: the process ends
// through HaltWithFailure with exit status 1.
//
// Run shows the main form in the show state the program was started with
// (maximised, minimised without activation, or else normally) and runs the
// message loop; closing the main form ends the loop. Handlers run on the one
// thread inside whatever message loop is running, a message box's included;
// an exception leaving one goes to the error display.
//
// The orderly halt (process.h) destroys every form and its windows.
#pragma once

#include "platform/error.h"
#include "platform/form_description.h"
#include "platform/property.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace opcreg {

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// A failure of the layer itself while it builds a form.
class FormError : public Error {
public:
    using Error::Error;
};

class TForm;
class FormReader;
struct WindowProcedures;

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr) : owner_(owner) {}

    const std::wstring& Name() const { return name_; }
    TComponent* Owner() const { return owner_; }

private:
    friend class FormReader;
    TComponent* owner_;
    std::wstring name_;
};

struct TFont {
    std::wstring Name;
    int Height = 0;  // as in a LOGFONT: negative is the character height in pixels
    bool Bold = false;
    bool Italic = false;
    int Charset = 1;  // DEFAULT_CHARSET
    int Color = 8;    // a system colour index: COLOR_WINDOWTEXT
};

// Shows Caption on a single line, centred both ways and clipped at its
// edges, tabs expanded, every character as it is (an ampersand is not a
// mnemonic prefix), inside a raised outer bevel of width 1. The caption is
// also the text of the panel's window, whose class is "TPanel".
class TPanel : public TComponent {
public:
    explicit TPanel(TForm* owner);
    ~TPanel() override;

    StringProperty Caption;
    TFont Font;
    bool ParentFont = true;
    int Color = 15;  // a system colour index: COLOR_BTNFACE

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetBounds(int left, int top, int width, int height);

    void* Handle() const { return handle_; }

private:
    friend class FormReader;
    friend struct WindowProcedures;

    void CreateHandle();
    void Paint();

    TForm* form_;
    void* handle_ = nullptr;
    void* font_ = nullptr;
    int left_ = 0;
    int top_ = 0;
    int width_ = 0;
    int height_ = 0;
};

// A window timer on its form's window: it ticks in every message loop of the
// thread. It is armed while it is enabled, has a handler and a non-zero
// interval, and rearmed, counting afresh, whenever one of those changes.
class TTimer : public TComponent {
public:
    explicit TTimer(TForm* owner);
    ~TTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned milliseconds);
    const TNotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(TNotifyEvent handler);

private:
    friend struct WindowProcedures;

    void Update();  // throws FormError when the system has no timer left

    TForm* form_;
    std::uintptr_t id_;
    bool armed_ = false;
    bool enabled_ = true;
    unsigned interval_ = 1000;
    TNotifyEvent onTimer_;
};

// A top-level window with a sizeable frame, system menu, minimise and
// maximise buttons; its window class is named after the description's type.
class TForm : public TComponent {
public:
    ~TForm() override;

    StringProperty Caption;
    TNotifyEvent OnCreate;

    void* Handle() const { return handle_; }

protected:
    TForm(TComponent* owner, const FormDescription& description);

    // The members a description may name, published from the constructor of
    // the derived form.
    template <class Component>
    void PublishField(std::wstring_view name, Component*& field);
    template <class Form>
    void PublishMethod(std::wstring_view name, void (Form::*handler)(TObject* Sender));

private:
    friend class TApplication;
    friend class FormReader;
    friend class TPanel;
    friend class TTimer;
    friend struct WindowProcedures;

    struct Field {
        std::wstring name;
        std::function<bool(TComponent*)> bind;  // false when the type does not fit
    };
    struct Method {
        std::wstring name;
        TNotifyEvent handler;
    };

    void Build();  // reads the description, then runs OnCreate
    void CreateHandle();
    void FitToContent();
    void Show(int showCommand);
    void DestroyHandle();

    const FormDescription& description_;
    std::vector<Field> fields_;
    std::vector<Method> methods_;
    std::vector<std::unique_ptr<TComponent>> components_;

    void* handle_ = nullptr;
    bool autoSize_ = false;
    int clientWidth_ = 0;
    int clientHeight_ = 0;
    int color_ = 15;  // COLOR_BTNFACE
    TFont font_;      // the measure for scaling; nothing is drawn with it
    int pixelsPerInch_ = 96;
    int textHeight_ = 0;
    int fitWidth_ = 0;  // the window size that fits the content, once known
    int fitHeight_ = 0;
};

class TApplication : public TComponent {
public:
    TApplication() = default;

    // The layer has no hidden window of its own: every form is a top-level
    // window with its own taskbar button, which is what true asks for.
    bool MainFormOnTaskBar = false;

    // Arranges for the orderly halt to destroy the forms. Call it first.
    void Initialize();

    // Builds a form of type Form (see the top of this file); the first one
    // becomes the main form. reference points at the form from before its
    // OnCreate runs.
    template <class Form>
    void CreateForm(Form*& reference);

    // Shows the main form and runs the message loop until the main form is
    // closed.
    void Run();

    TForm* MainForm() const { return mainForm_; }

    // The default title: the executable's name (process.h).
    std::wstring Title() const;

    // The error display for the exception being handled: call it inside a
    // catch block. Shows the exception's message, with a full stop added by
    // the rule of WithFullStop, in an error box titled with the application
    // title.
    void HandleException(TObject* Sender);

private:
    friend class TForm;

    TForm* Adopt(std::unique_ptr<TForm> form);
    [[noreturn]] void FailBuilding();
    void DestroyForms();

    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    bool initialized_ = false;
};

extern TApplication Application;

template <class Component>
void TForm::PublishField(std::wstring_view name, Component*& field) {
    static_assert(std::is_base_of_v<TComponent, Component>);
    fields_.push_back({std::wstring(name), [&field](TComponent* component) {
                           auto* typed = dynamic_cast<Component*>(component);
                           if (typed) field = typed;
                           return typed != nullptr;
                       }});
}

template <class Form>
void TForm::PublishMethod(std::wstring_view name, void (Form::*handler)(TObject* Sender)) {
    static_assert(std::is_base_of_v<TForm, Form>);
    methods_.push_back({std::wstring(name), [this, handler](TObject* sender) {
                            (static_cast<Form*>(this)->*handler)(sender);
                        }});
}

template <class Form>
void TApplication::CreateForm(Form*& reference) {
    static_assert(std::is_base_of_v<TForm, Form>);
    TForm* form = nullptr;
    try {
        auto created = std::make_unique<Form>(this);
        reference = created.get();
        form = Adopt(std::move(created));
    } catch (...) {
        FailBuilding();
    }
    // Main from the start, so that closing it during OnCreate ends the program.
    if (!mainForm_) mainForm_ = form;
    form->Build();
}

}  // namespace opcreg
