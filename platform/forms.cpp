#include "platform/forms.h"

#include "platform/dialogs.h"
#include "platform/form_rules.h"
#include "platform/process.h"
#include "platform/win.h"

#include <algorithm>
#include <cwchar>

namespace opcreg {

TApplication Application;

namespace {

constexpr wchar_t kPanelClass[] = L"TPanel";

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

// The code is read before anything else runs: building the text could change it.
[[noreturn]] void ThrowLastError(std::wstring_view what, std::wstring_view name = {}) {
    const DWORD code = ::GetLastError();
    std::wstring text(what);
    if (!name.empty()) text.append(L" \"").append(name).append(L"\"");
    throw FormError(text + L" (system error " + std::to_wstring(code) + L")");
}

std::wstring Widen(const char* text) {
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 1) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
    wide.resize(static_cast<std::size_t>(size - 1));
    return wide;
}

// Call only inside a catch block.
std::wstring CurrentExceptionMessage() {
    try {
        throw;
    } catch (const Error& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return Widen(e.what());
    } catch (...) {
        return L"Unknown exception";
    }
}

struct Constant {
    std::wstring_view name;
    int value;
};

constexpr Constant kColors[] = {
    {L"COLOR_BTNFACE", COLOR_BTNFACE},
    {L"COLOR_BTNTEXT", COLOR_BTNTEXT},
    {L"COLOR_WINDOW", COLOR_WINDOW},
    {L"COLOR_WINDOWTEXT", COLOR_WINDOWTEXT},
};

constexpr Constant kCharsets[] = {
    {L"ANSI_CHARSET", ANSI_CHARSET},
    {L"DEFAULT_CHARSET", DEFAULT_CHARSET},
    {L"EASTEUROPE_CHARSET", EASTEUROPE_CHARSET},
    {L"RUSSIAN_CHARSET", RUSSIAN_CHARSET},
};


HFONT CreateFontFrom(const TFont& font) {
    LOGFONTW description{};
    description.lfHeight = font.Height;
    description.lfWeight = font.Bold ? FW_BOLD : FW_NORMAL;
    description.lfItalic = font.Italic ? TRUE : FALSE;
    description.lfCharSet = static_cast<BYTE>(font.Charset);
    description.lfOutPrecision = OUT_DEFAULT_PRECIS;
    description.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    description.lfQuality = DEFAULT_QUALITY;
    description.lfPitchAndFamily = DEFAULT_PITCH;
    const std::size_t length = std::min<std::size_t>(font.Name.size(), LF_FACESIZE - 1);
    std::wmemcpy(description.lfFaceName, font.Name.data(), length);
    HFONT created = ::CreateFontIndirectW(&description);
    if (!created) ThrowLastError(L"Cannot create the font", font.Name);
    return created;
}

class ScreenDc {
public:
    ScreenDc() : dc_(::GetDC(nullptr)) {
        if (!dc_) ThrowLastError(L"Cannot reach the screen");
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    ~ScreenDc() { ::ReleaseDC(nullptr, dc_); }
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

int ScreenPixelsPerInch() { return ::GetDeviceCaps(ScreenDc().get(), LOGPIXELSY); }

// The height of "0" in font: what TextHeight stores.
int TextHeightOf(const TFont& font) {
    UniqueGdiObject handle(CreateFontFrom(font));
    ScreenDc screen;
    HGDIOBJ previous = ::SelectObject(screen.get(), handle.get());
    SIZE size{};
    const BOOL measured = ::GetTextExtentPoint32W(screen.get(), L"0", 1, &size);
    ::SelectObject(screen.get(), previous);
    if (!measured) ThrowLastError(L"Cannot measure the font", font.Name);
    return size.cy;
}

void RegisterWindowClass(const std::wstring& name, WNDPROC procedure, int color, bool withIcon) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = Instance();
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = ::GetSysColorBrush(color);
    windowClass.lpszClassName = name.c_str();
    if (withIcon) {
        // A program without the icon resource still gets its window. The
        // system takes the small icon from the same resource.
        windowClass.hIcon = static_cast<HICON>(
            ::LoadImageW(Instance(), L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                         ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR | LR_SHARED));
    }
    if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        ThrowLastError(L"Cannot register the window class", name);
}

int StartupShowCommand() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    if (!(startup.dwFlags & STARTF_USESHOWWINDOW)) return SW_SHOWNORMAL;
    switch (startup.wShowWindow) {
    case SW_SHOWMAXIMIZED: return SW_SHOWMAXIMIZED;
    case SW_SHOWMINNOACTIVE: return SW_SHOWMINNOACTIVE;
    default: return SW_SHOWNORMAL;
    }
}

}  // namespace

// Reads a form's description into the form: see forms.h, step 2.
class FormReader {
public:
    explicit FormReader(TForm& form) : form_(form) {}

    void Read() {
        const FormDescription& description = form_.description_;
        form_.name_ = description.name;
        for (const Setting& setting : description.settings) ReadFormSetting(setting);
        Scale();
        form_.CreateHandle();
        for (const ComponentDescription& component : description.components) ReadComponent(component);
        if (form_.autoSize_) form_.FitToContent();
    }

private:
    [[noreturn]] void Fault(const TComponent& owner, const Setting& setting, std::wstring_view problem) const {
        std::wstring where = form_.Name();
        if (&owner != &form_) where += L"." + owner.Name();
        throw FormError(where + L"." + std::wstring(setting.property) + L": " + std::wstring(problem));
    }

    const Value& Expect(const TComponent& owner, const Setting& setting, Value::Kind kind) const {
        if (setting.value.kind != kind) Fault(owner, setting, L"a value of another kind was expected");
        return setting.value;
    }
    int Integer(const TComponent& owner, const Setting& setting) const {
        return Expect(owner, setting, Value::Kind::Integer).integer;
    }
    int Positive(const TComponent& owner, const Setting& setting) const {
        const int value = Integer(owner, setting);
        if (value <= 0) Fault(owner, setting, L"a positive value was expected");
        return value;
    }
    bool Boolean(const TComponent& owner, const Setting& setting) const {
        return Expect(owner, setting, Value::Kind::Boolean).integer != 0;
    }
    std::wstring Text(const TComponent& owner, const Setting& setting) const {
        return std::wstring(Expect(owner, setting, Value::Kind::Text).text);
    }
    template <std::size_t N>
    int ConstantOf(const TComponent& owner, const Setting& setting, const Constant (&table)[N]) const {
        const std::wstring_view name = Expect(owner, setting, Value::Kind::Identifier).text;
        for (const Constant& constant : table)
            if (constant.name == name) return constant.value;
        Fault(owner, setting, L"unknown constant " + std::wstring(name));
    }
    TNotifyEvent Handler(const TComponent& owner, const Setting& setting) const {
        const std::wstring_view name = Expect(owner, setting, Value::Kind::Identifier).text;
        for (const TForm::Method& method : form_.methods_)
            if (method.name == name) return method.handler;
        Fault(owner, setting, L"no published handler " + std::wstring(name));
    }

    // Font settings shared by the form and the panel; false when property is
    // not one of them.
    bool ReadFontSetting(const TComponent& owner, const Setting& setting, TFont& font) const {
        const std::wstring_view property = setting.property;
        if (property == L"Font.Name") {
            font.Name = Text(owner, setting);
        } else if (property == L"Font.Height") {
            font.Height = Integer(owner, setting);
        } else if (property == L"Font.Charset") {
            font.Charset = ConstantOf(owner, setting, kCharsets);
        } else if (property == L"Font.Bold") {
            font.Bold = Boolean(owner, setting);
        } else if (property == L"Font.Italic") {
            font.Italic = Boolean(owner, setting);
        } else if (property == L"Font.Color") {
            font.Color = ConstantOf(owner, setting, kColors);
        } else {
            return false;
        }
        return true;
    }

    void ReadFormSetting(const Setting& setting) {
        const std::wstring_view property = setting.property;
        if (property == L"Caption") {
            form_.Caption = Text(form_, setting);
        } else if (property == L"AutoSize") {
            form_.autoSize_ = Boolean(form_, setting);
        } else if (property == L"ClientWidth") {
            form_.clientWidth_ = Integer(form_, setting);
        } else if (property == L"ClientHeight") {
            form_.clientHeight_ = Integer(form_, setting);
        } else if (property == L"Color") {
            form_.color_ = ConstantOf(form_, setting, kColors);
        } else if (property == L"PixelsPerInch") {
            form_.pixelsPerInch_ = Positive(form_, setting);
        } else if (property == L"TextHeight") {
            form_.textHeight_ = Positive(form_, setting);
        } else if (property == L"OnCreate") {
            form_.OnCreate = Handler(form_, setting);
        } else if (!ReadFontSetting(form_, setting, form_.font_)) {
            Fault(form_, setting, L"unknown property");
        }
    }

    // The description was laid out for its own pixels per inch and for a
    // form font whose "0" was TextHeight high; this screen may differ in both.
    void Scale() {
        const int screen = ScreenPixelsPerInch();
        if (screen > 0 && screen != form_.pixelsPerInch_) {
            form_.font_.Height = ScaleLength(form_.font_.Height, screen, form_.pixelsPerInch_);
            form_.pixelsPerInch_ = screen;
        }
        const int measured = TextHeightOf(form_.font_);
        if (form_.textHeight_ > 0 && measured > 0 && measured != form_.textHeight_) {
            numerator_ = measured;
            denominator_ = form_.textHeight_;
            form_.clientWidth_ = Scaled(form_.clientWidth_);
            form_.clientHeight_ = Scaled(form_.clientHeight_);
        }
        form_.textHeight_ = measured;
    }

    int Scaled(int length) const { return ScaleLength(length, numerator_, denominator_); }

    void ReadComponent(const ComponentDescription& description) {
        std::unique_ptr<TComponent> created;
        if (description.type == L"TPanel") {
            created = std::make_unique<TPanel>(&form_);
        } else if (description.type == L"TTimer") {
            created = std::make_unique<TTimer>(&form_);
        } else {
            throw FormError(form_.Name() + L"." + std::wstring(description.name) + L": unknown type " +
                            std::wstring(description.type));
        }
        TComponent& component = *created;
        component.name_ = description.name;
        form_.components_.push_back(std::move(created));
        Bind(component);
        if (auto* panel = dynamic_cast<TPanel*>(&component)) {
            ReadPanel(*panel, description.settings);
        } else {
            ReadTimer(static_cast<TTimer&>(component), description.settings);
        }
    }

    void Bind(TComponent& component) const {
        for (const TForm::Field& field : form_.fields_) {
            if (field.name != component.Name()) continue;
            if (!field.bind(&component))
                throw FormError(form_.Name() + L"." + component.Name() + L": the published field has another type");
            return;
        }
    }

    void ReadPanel(TPanel& panel, std::span<const Setting> settings) const {
        int left = panel.Left(), top = panel.Top(), width = panel.Width(), height = panel.Height();
        for (const Setting& setting : settings) {
            const std::wstring_view property = setting.property;
            if (property == L"Left") {
                left = Integer(panel, setting);
            } else if (property == L"Top") {
                top = Integer(panel, setting);
            } else if (property == L"Width") {
                width = Integer(panel, setting);
            } else if (property == L"Height") {
                height = Integer(panel, setting);
            } else if (property == L"Color") {
                panel.Color = ConstantOf(panel, setting, kColors);
            } else if (property == L"ParentFont") {
                panel.ParentFont = Boolean(panel, setting);
            } else if (ReadFontSetting(panel, setting, panel.Font)) {
                panel.ParentFont = false;
            } else {
                Fault(panel, setting, L"unknown property");
            }
        }
        // The form's font is already sized for this screen; the panel's own is
        // scaled with the positions.
        if (panel.ParentFont) {
            panel.Font = form_.font_;
        } else {
            panel.Font.Height = Scaled(panel.Font.Height);
        }
        panel.SetBounds(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
        panel.CreateHandle();
    }

    void ReadTimer(TTimer& timer, std::span<const Setting> settings) const {
        for (const Setting& setting : settings) {
            const std::wstring_view property = setting.property;
            if (property == L"Enabled") {
                timer.SetEnabled(Boolean(timer, setting));
            } else if (property == L"Interval") {
                const int interval = Integer(timer, setting);
                if (interval < 0) Fault(timer, setting, L"a negative interval");
                timer.SetInterval(static_cast<unsigned>(interval));
            } else if (property == L"OnTimer") {
                timer.SetOnTimer(Handler(timer, setting));
            } else {
                Fault(timer, setting, L"unknown property");
            }
        }
    }

    TForm& form_;
    int numerator_ = 1;
    int denominator_ = 1;
};

struct WindowProcedures {
    template <class Object>
    static Object* Bound(HWND window, UINT message, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* object = static_cast<Object*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
            object->handle_ = window;
        }
        return reinterpret_cast<Object*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    }

    template <class Object>
    static void Unbind(HWND window, Object& object) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        object.handle_ = nullptr;
    }

    static LRESULT CALLBACK Form(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // WM_GETMINMAXINFO comes before WM_NCCREATE: no form yet.
        TForm* form = Bound<TForm>(window, message, lParam);
        if (!form) return ::DefWindowProcW(window, message, wParam, lParam);
        const bool fitted = form->fitWidth_ > 0;
        switch (message) {
        case WM_GETMINMAXINFO:
            if (fitted) {
                auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
                const POINT fit{form->fitWidth_, form->fitHeight_};
                limits->ptMinTrackSize = fit;
                limits->ptMaxTrackSize = fit;
                limits->ptMaxSize = fit;
                return 0;
            }
            break;
        case WM_SIZING:
            if (fitted) {
                auto* rect = reinterpret_cast<RECT*>(lParam);
                if (wParam == WMSZ_LEFT || wParam == WMSZ_TOPLEFT || wParam == WMSZ_BOTTOMLEFT)
                    rect->left = rect->right - form->fitWidth_;
                else
                    rect->right = rect->left + form->fitWidth_;
                if (wParam == WMSZ_TOP || wParam == WMSZ_TOPLEFT || wParam == WMSZ_TOPRIGHT)
                    rect->top = rect->bottom - form->fitHeight_;
                else
                    rect->bottom = rect->top + form->fitHeight_;
                return TRUE;
            }
            break;
        case WM_WINDOWPOSCHANGING:
            // Whatever asks for a new size (the frame, maximising, another
            // program), the window keeps the one that fits; only a minimised
            // window has its own.
            if (fitted) {
                auto* position = reinterpret_cast<WINDOWPOS*>(lParam);
                if (!(position->flags & SWP_NOSIZE) && !::IsIconic(window)) {
                    position->cx = form->fitWidth_;
                    position->cy = form->fitHeight_;
                }
            }
            break;
        case WM_TIMER:
            for (const auto& component : form->components_) {
                auto* timer = dynamic_cast<TTimer*>(component.get());
                if (!timer || timer->id_ != wParam || !timer->onTimer_) continue;
                try {
                    timer->onTimer_(timer);
                } catch (...) {
                    Application.HandleException(timer);
                }
                return 0;
            }
            break;
        case WM_CLOSE:
            if (form == Application.MainForm())
                ::PostQuitMessage(0);
            else
                ::ShowWindow(window, SW_HIDE);
            return 0;
        case WM_NCDESTROY:
            Unbind(window, *form);
            break;
        default:
            break;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    static LRESULT CALLBACK Panel(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        TPanel* panel = Bound<TPanel>(window, message, lParam);
        if (!panel) return ::DefWindowProcW(window, message, wParam, lParam);
        switch (message) {
        case WM_ERASEBKGND:
            return 1;  // WM_PAINT fills every pixel
        case WM_PAINT:
            panel->Paint();
            return 0;
        case WM_NCDESTROY:
            Unbind(window, *panel);
            break;
        default:
            break;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
};

// ---------------------------------------------------------------- TPanel

TPanel::TPanel(TForm* owner)
    : TComponent(owner),
      Caption([this](const std::wstring& text) {
          if (!handle_) return;
          ::SetWindowTextW(static_cast<HWND>(handle_), text.c_str());
          ::InvalidateRect(static_cast<HWND>(handle_), nullptr, FALSE);
      }),
      form_(owner) {}

TPanel::~TPanel() {
    if (handle_) ::DestroyWindow(static_cast<HWND>(handle_));
    if (font_) ::DeleteObject(static_cast<HGDIOBJ>(font_));
}

void TPanel::SetBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    if (handle_) ::MoveWindow(static_cast<HWND>(handle_), left, top, width, height, TRUE);
}

void TPanel::CreateHandle() {
    RegisterWindowClass(kPanelClass, WindowProcedures::Panel, Color, false);
    font_ = CreateFontFrom(Font);
    HWND window = ::CreateWindowExW(0, kPanelClass, Caption.Get().c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                                    left_, top_, width_, height_, static_cast<HWND>(form_->Handle()), nullptr,
                                    Instance(), this);
    if (!window) ThrowLastError(L"Cannot create the window of", Name());
}

void TPanel::Paint() {
    HWND window = static_cast<HWND>(handle_);
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(window, &paint);
    RECT rect;
    ::GetClientRect(window, &rect);
    ::DrawEdge(dc, &rect, BDR_RAISEDOUTER, BF_RECT | BF_ADJUST);
    ::FillRect(dc, &rect, ::GetSysColorBrush(Color));
    HGDIOBJ previous = ::SelectObject(dc, static_cast<HGDIOBJ>(font_));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(Font.Color));
    const std::wstring& text = Caption.Get();
    // Without DT_NOCLIP the text is clipped to the inside of the bevel.
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
                DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_EXPANDTABS | DT_NOPREFIX);
    ::SelectObject(dc, previous);
    ::EndPaint(window, &paint);
}

// ---------------------------------------------------------------- TTimer

namespace {
std::uintptr_t NextTimerId() {
    static std::uintptr_t last = 0;
    return ++last;
}
}  // namespace

TTimer::TTimer(TForm* owner) : TComponent(owner), form_(owner), id_(NextTimerId()) {}

TTimer::~TTimer() {
    if (armed_ && form_->Handle()) ::KillTimer(static_cast<HWND>(form_->Handle()), id_);
}

void TTimer::SetEnabled(bool enabled) {
    enabled_ = enabled;
    Update();
}

void TTimer::SetInterval(unsigned milliseconds) {
    interval_ = milliseconds;
    Update();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
    onTimer_ = std::move(handler);
    Update();
}

void TTimer::Update() {
    HWND window = static_cast<HWND>(form_->Handle());
    if (armed_) {
        ::KillTimer(window, id_);
        armed_ = false;
    }
    if (!window || !enabled_ || interval_ == 0 || !onTimer_) return;
    if (!::SetTimer(window, id_, interval_, nullptr)) ThrowLastError(L"Not enough timers available");
    armed_ = true;
}

// ---------------------------------------------------------------- TForm

TForm::TForm(TComponent* owner, const FormDescription& description)
    : TComponent(owner),
      Caption([this](const std::wstring& text) {
          if (handle_) ::SetWindowTextW(static_cast<HWND>(handle_), text.c_str());
      }),
      description_(description) {}

TForm::~TForm() {
    DestroyHandle();
    // Components go while the form is whole: a timer asks it for its window.
    components_.clear();
}

void TForm::Build() {
    try {
        FormReader(*this).Read();
    } catch (...) {
        Application.FailBuilding();
    }
    if (!OnCreate) return;
    try {
        OnCreate(this);
    } catch (...) {
        Application.HandleException(this);
    }
}

void TForm::CreateHandle() {
    const std::wstring className(description_.type);
    RegisterWindowClass(className, WindowProcedures::Form, color_, true);
    constexpr DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    RECT rect{0, 0, clientWidth_, clientHeight_};
    ::AdjustWindowRectEx(&rect, style, FALSE, 0);
    // The default position: the system places the window.
    HWND window = ::CreateWindowExW(0, className.c_str(), Caption.Get().c_str(), style, CW_USEDEFAULT, 0,
                                    rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, Instance(),
                                    this);
    if (!window) ThrowLastError(L"Cannot create the window of", Name());
}

void TForm::FitToContent() {
    int right = 0;
    int bottom = 0;
    for (const auto& component : components_) {
        if (auto* panel = dynamic_cast<TPanel*>(component.get())) {
            right = std::max(right, panel->Left() + panel->Width());
            bottom = std::max(bottom, panel->Top() + panel->Height());
        }
    }
    // The frame as this window has it, rather than as the style predicts.
    HWND window = static_cast<HWND>(handle_);
    RECT outer;
    RECT inner;
    ::GetWindowRect(window, &outer);
    ::GetClientRect(window, &inner);
    fitWidth_ = right + (outer.right - outer.left) - inner.right;
    fitHeight_ = bottom + (outer.bottom - outer.top) - inner.bottom;
    ::SetWindowPos(window, nullptr, 0, 0, fitWidth_, fitHeight_, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::Show(int showCommand) {
    HWND window = static_cast<HWND>(handle_);
    if (showCommand == SW_SHOWNORMAL) {
        // The first ShowWindow of a process takes the show state its starter
        // gave in place of the one asked for, a hidden one too.
        ::SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
        ::SetForegroundWindow(window);
    } else {
        ::ShowWindow(window, showCommand);
    }
    ::UpdateWindow(window);
}

void TForm::DestroyHandle() {
    if (handle_) ::DestroyWindow(static_cast<HWND>(handle_));
}

// ---------------------------------------------------------------- TApplication

void TApplication::Initialize() {
    if (initialized_) return;
    initialized_ = true;
    AtHalt([this] { DestroyForms(); });
}

void TApplication::Run() {
    if (!mainForm_) return;
    mainForm_->Show(StartupShowCommand());
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

std::wstring TApplication::Title() const { return ApplicationTitle(); }

void TApplication::HandleException(TObject*) { ShowErrorBox(WithFullStop(CurrentExceptionMessage())); }

TForm* TApplication::Adopt(std::unique_ptr<TForm> form) {
    forms_.push_back(std::move(form));
    return forms_.back().get();
}

void TApplication::FailBuilding() { HaltWithFailure(L"The window could not be built. " + CurrentExceptionMessage()); }

void TApplication::DestroyForms() {
    mainForm_ = nullptr;
    while (!forms_.empty()) forms_.pop_back();
}

}  // namespace opcreg
