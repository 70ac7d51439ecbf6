/*
 * Turns a form's description into windows and runs the program on them. Build scales the layout,
 * creates the form's window and the panel's inside it, and arms the timer; Created runs the first
 * handler; Run shows the form and pumps messages. The window procedures find their objects through
 * a pointer stored in each window from WM_NCCREATE to WM_NCDESTROY. Exceptions from handlers end
 * in HandleException and the program goes on, while those from building end in FailBuilding and
 * the process stops.
 */
#include "ui/forms.h"

#include "platform/code_page.h"
#include "platform/numbers.h"
#include "platform/win.h"
#include "ui/dialogs.h"
#include "ui/form_rules.h"
#include "ui/halt.h"

#include <algorithm>
#include <cwchar>

namespace opcreg {

// The enum values are cast straight to the system's own numbers, so one that differs must stop the
// build here.
static_assert(static_cast<int>(SystemColor::WindowText) == COLOR_WINDOWTEXT);
static_assert(static_cast<int>(SystemColor::BtnFace) == COLOR_BTNFACE);
static_assert(static_cast<int>(FontCharset::Default) == DEFAULT_CHARSET);
static_assert(static_cast<int>(FontCharset::Russian) == RUSSIAN_CHARSET);

TApplication Application;

namespace {

// SetTimer and the WM_TIMER case must agree on this number; ticks with another id go to the
// default procedure.
constexpr UINT_PTR kTimerId = 1;

// A null name gives the module of the executable, under which the window classes are registered
// and the icon is looked up.
HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

// The code is read before anything else runs: building the text could change it.
[[noreturn]] void ThrowLastError(std::wstring_view what) {
    const DWORD code = ::GetLastError();
    throw FormError(std::wstring(what) + L" (system error " + Decimal(code) + L")");
}

// Call only inside a catch block.
std::wstring CurrentExceptionMessage() {
    // Throwing the current exception again lets its type choose the text. With no exception being
    // handled, this throw would end the process through std::terminate.
    try {
        throw;
    } catch (const Error& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return FromUtf8(e.what());
    } catch (...) {
        return L"Unknown exception";
    }
}

int SystemIndex(SystemColor color) { return static_cast<int>(color); }

UniqueGdiObject CreateFontFrom(const TFont& font) {
    // Zeroed, so that the width is left to the system and the unused end of the face name is
    // already null.
    LOGFONTW description{};
    description.lfHeight = font.Height;
    description.lfWeight = font.Bold ? FW_BOLD : FW_NORMAL;
    description.lfItalic = font.Italic ? TRUE : FALSE;
    description.lfCharSet = static_cast<BYTE>(font.Charset);
    description.lfOutPrecision = OUT_DEFAULT_PRECIS;
    description.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    description.lfQuality = DEFAULT_QUALITY;
    description.lfPitchAndFamily = DEFAULT_PITCH;
    // LF_FACESIZE is 32 and counts the terminator: a name of 40 characters is cut to its first 31,
    // and the null after them comes from the zeroed structure.
    const std::size_t length = std::min<std::size_t>(font.Name.size(), LF_FACESIZE - 1);
    std::wmemcpy(description.lfFaceName, font.Name.data(), length);
    UniqueGdiObject created(::CreateFontIndirectW(&description));
    if (!created) ThrowLastError(L"Cannot create the font " + std::wstring(font.Name));
    return created;
}

// The result is never null, so callers use it unchecked; the handle gives the context back when it
// goes out of scope.
UniqueScreenDc Screen() {
    UniqueScreenDc screen(::GetDC(nullptr));
    if (!screen) ThrowLastError(L"Cannot reach the screen");
    return screen;
}

// The height of "0" in font: what TextHeight stores.
int TextHeightOf(const TFont& font) {
    const UniqueGdiObject handle = CreateFontFrom(font);
    const UniqueScreenDc screen = Screen();
    HDC dc = static_cast<HDC>(screen.get());
    // A font must not be deleted while a context has it selected, so the previous one is put back
    // before handle goes, and before the throw below as well.
    HGDIOBJ previous = ::SelectObject(dc, handle.get());
    SIZE size{};
    const BOOL measured = ::GetTextExtentPoint32W(dc, L"0", 1, &size);
    ::SelectObject(dc, previous);
    if (!measured) ThrowLastError(L"Cannot measure the font " + std::wstring(font.Name));
    return size.cy;
}

void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, SystemColor color, bool withIcon) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = Instance();
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour brush belongs to the system and is never deleted here.
    windowClass.hbrBackground = ::GetSysColorBrush(SystemIndex(color));
    windowClass.lpszClassName = name;
    if (withIcon) {
        // A program without the icon resource still gets its window. The
        // system takes the small icon from the same resource.
        windowClass.hIcon = static_cast<HICON>(
            ::LoadImageW(Instance(), L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                         ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR | LR_SHARED));
    }
    // A class that is already registered is accepted as it stands: a second call with the same
    // name does not change its procedure, colour or icon.
    if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        ThrowLastError(L"Cannot register the window class " + std::wstring(name));
}

// Narrows what the starter asked for to the three states that Show handles. Anything else, such as
// SW_HIDE or SW_SHOWMINIMIZED, becomes a normal window.
int StartupShowCommand() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    // Without this flag wShowWindow holds nothing meaningful.
    if (!(startup.dwFlags & STARTF_USESHOWWINDOW)) return SW_SHOWNORMAL;
    switch (startup.wShowWindow) {
    case SW_SHOWMAXIMIZED: return SW_SHOWMAXIMIZED;
    case SW_SHOWMINNOACTIVE: return SW_SHOWMINNOACTIVE;
    default: return SW_SHOWNORMAL;
    }
}

}  // namespace

// A friend of the form, panel and timer classes, so that these system callbacks can reach their
// private members.
struct WindowProcedures {
    // Gives the object behind a window, or null before WM_NCCREATE and after Unbind. The pointer
    // travels as a void*, so CreateWindowExW must be passed exactly an Object*, as the this of
    // TForm::Build and TPanel::Create is.
    template <class Object>
    static Object* Bound(HWND window, UINT message, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* object = static_cast<Object*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
        }
        return reinterpret_cast<Object*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    }

    // The window is going, whoever destroys it: its owner must not destroy it again.
    template <class Object>
    static void Unbind(HWND window, Object& object) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        // If creation fails after WM_NCCREATE, the window goes before window_ was ever set; the
        // comparison then leaves window_ alone.
        if (object.window_.get() == window) object.window_.release();
    }

    static LRESULT CALLBACK Form(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // WM_GETMINMAXINFO comes before WM_NCCREATE: no form yet.
        TForm* form = Bound<TForm>(window, message, lParam);
        if (!form) return ::DefWindowProcW(window, message, wParam, lParam);
        // fitWidth_ stays 0 until Build has worked out an AutoSize form's size. Until then, and
        // for a form without AutoSize, the size is free.
        const bool fitted = form->fitWidth_ > 0;
        switch (message) {
        case WM_GETMINMAXINFO:
            if (fitted) {
                auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
                const POINT fit{form->fitWidth_, form->fitHeight_};
                // Equal lower and upper limits leave the frame nothing to drag, and ptMaxSize
                // holds a maximised window to the same size.
                limits->ptMinTrackSize = fit;
                limits->ptMaxTrackSize = fit;
                limits->ptMaxSize = fit;
                return 0;
            }
            break;
        case WM_SIZING:
            if (fitted) {
                auto* rect = reinterpret_cast<RECT*>(lParam);
                // The edge being dragged gives way and the opposite one stays put. With fitWidth_
                // 300 and right at 500, dragging the left edge always yields left = 200.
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
                // With SWP_NOSIZE the system ignores cx and cy, so there is nothing to correct.
                // The message still goes on to the default procedure.
                if (!(position->flags & SWP_NOSIZE) && !::IsIconic(window)) {
                    position->cx = form->fitWidth_;
                    position->cy = form->fitHeight_;
                }
            }
            break;
        case WM_TIMER:
            if (wParam == kTimerId && form->timer_) {
                TTimer* timer = form->timer_;
                // An exception must not travel out through the system's code that called this
                // procedure, so it is shown here. A handler that opens a message box can be
                // entered again, since the box's own loop delivers further ticks.
                try {
                    if (timer->onTimer_) timer->onTimer_(timer);
                } catch (...) {
                    Application.HandleException();
                }
                return 0;
            }
            break;
        // Only ends the message loop: the default procedure, which would destroy the window, is
        // not reached. The window lives until the halt callback set in Initialize resets it.
        case WM_CLOSE:
            ::PostQuitMessage(0);
            return 0;
        // The last message a window gets, so no later one can need the object.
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

TPanel::TPanel()
    : Caption([this](const std::wstring& text) {
          // Before Create there is no window to update; Create reads the caption itself when it
          // makes one.
          if (!window_) return;
          HWND window = static_cast<HWND>(window_.get());
          ::SetWindowTextW(window, text.c_str());
          ::InvalidateRect(window, nullptr, FALSE);
      }) {}

// placed.Font must hold a value, since it is used unchecked; Build fills in the form's font where
// the panel has none.
void TPanel::Create(void* parent, const PanelSettings& placed) {
    color_ = placed.Color;
    textColor_ = placed.Font->Color;
    RegisterWindowClass(kPanelClass, WindowProcedures::Panel, color_, false);
    // Made before the window, so that Paint never runs without a font.
    font_ = CreateFontFrom(*placed.Font);
    window_.reset(::CreateWindowExW(0, kPanelClass, Caption.Get().c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                                    placed.Left, placed.Top, placed.Width, placed.Height, static_cast<HWND>(parent),
                                    nullptr, Instance(), this));
    if (!window_) ThrowLastError(L"Cannot create the panel's window");
}

void TPanel::Paint() {
    HWND window = static_cast<HWND>(window_.get());
    PAINTSTRUCT paint;
    // BeginPaint also marks the area as painted; without it the system would keep sending
    // WM_PAINT.
    HDC dc = ::BeginPaint(window, &paint);
    // BF_ADJUST makes DrawEdge shrink rect to the inside of the bevel, one pixel a side: a panel
    // of 100 by 20 leaves 98 by 18 for the fill and the text.
    RECT rect;
    ::GetClientRect(window, &rect);
    ::DrawEdge(dc, &rect, BDR_RAISEDOUTER, BF_RECT | BF_ADJUST);
    ::FillRect(dc, &rect, ::GetSysColorBrush(SystemIndex(color_)));
    HGDIOBJ previous = ::SelectObject(dc, font_.get());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(SystemIndex(textColor_)));
    const std::wstring& text = Caption.Get();
    // Without DT_NOCLIP the text is clipped to the inside of the bevel.
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
                DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_EXPANDTABS | DT_NOPREFIX);
    ::SelectObject(dc, previous);
    ::EndPaint(window, &paint);
}

// ---------------------------------------------------------------- TForm

void TForm::Build(const FormParts& parts) {
    const FormSettings& form = parts.Settings;
    // Everything that can throw stands inside this try, so a form is either built whole or the
    // process ends: FailBuilding does not return.
    try {
        const auto refuse = [&](std::wstring_view setting) {
            throw FormError(std::wstring(form.WindowClass) + L"." + std::wstring(setting) +
                            L": a positive value was expected");
        };
        // Both settings are divisors for ScaleLength below, so a zero has to be stopped before any
        // scaling.
        if (form.PixelsPerInch <= 0) refuse(L"PixelsPerInch");
        if (form.TextHeight <= 0) refuse(L"TextHeight");

        // The description was laid out for its own pixels per inch and for a
        // form font whose "0" was TextHeight high; this screen may differ in both.
        TFont font = form.Font;
        const int screen = ::GetDeviceCaps(static_cast<HDC>(Screen().get()), LOGPIXELSY);
        // A height of -11 laid out at 96 becomes -14 on a screen of 120: -11 * 120 / 96 is -13.75,
        // rounded away from zero.
        if (screen > 0 && screen != form.PixelsPerInch)
            font.Height = ScaleLength(font.Height, screen, form.PixelsPerInch);
        const int measured = TextHeightOf(font);
        // A measured height that is not positive falls back to TextHeight, which makes the factor
        // 1 and keeps the layout as described.
        const int numerator = measured > 0 ? measured : form.TextHeight;
        // With TextHeight 13 and a measured 16, a length of 100 becomes 100 * 16 / 13, rounded to
        // 123.
        const auto scaled = [&](int length) { return ScaleLength(length, numerator, form.TextHeight); };

        // A string view need not end in a null, which the system's calls rely on, hence the copy.
        const std::wstring windowClass(form.WindowClass);
        RegisterWindowClass(windowClass.c_str(), WindowProcedures::Form, form.Color, true);
        // Without WS_VISIBLE the window stays hidden until Show. WS_CLIPCHILDREN keeps the form's
        // background from being drawn over the panel.
        constexpr DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
        // Starts as the client area and is grown by the frame, because CreateWindowExW takes the
        // size of the whole window.
        RECT rect{0, 0, scaled(form.ClientWidth), scaled(form.ClientHeight)};
        ::AdjustWindowRectEx(&rect, style, FALSE, 0);
        // The default position: the system places the window.
        window_.reset(::CreateWindowExW(0, windowClass.c_str(), std::wstring(form.Caption).c_str(), style,
                                        CW_USEDEFAULT, 0, rect.right - rect.left, rect.bottom - rect.top, nullptr,
                                        nullptr, Instance(), this));
        if (!window_) ThrowLastError(L"Cannot create the window of " + windowClass);
        HWND window = static_cast<HWND>(window_.get());

        // The form's font is already sized for this screen; the panel's own is
        // scaled with the positions.
        PanelSettings placed = parts.PanelLayout;
        placed.Left = scaled(placed.Left);
        placed.Top = scaled(placed.Top);
        placed.Width = scaled(placed.Width);
        placed.Height = scaled(placed.Height);
        if (placed.Font)
            placed.Font->Height = scaled(placed.Font->Height);
        else
            placed.Font = font;
        parts.Panel.Create(window, placed);

        // With no callback given, ticks arrive as WM_TIMER at the form's window procedure. No
        // message loop runs before timer_ is set below, so none is handled too early.
        if (!::SetTimer(window, kTimerId, parts.Interval, nullptr)) ThrowLastError(L"Not enough timers available");
        parts.Timer.onTimer_ = parts.OnTimer;
        timer_ = &parts.Timer;

        if (form.AutoSize) {
            // The frame as this window has it, rather than as the style predicts.
            RECT outer;
            RECT inner;
            ::GetWindowRect(window, &outer);
            ::GetClientRect(window, &inner);
            // The panel's far edge plus the frame, which is the outer width less the client width
            // (inner.left is 0). A panel at 8, 200 wide, in a window of 316 with a client width of
            // 300, gives 8 + 200 + 16 = 224. Once these are set, the window procedure holds the
            // window to them.
            fitWidth_ = placed.Left + placed.Width + (outer.right - outer.left) - inner.right;
            fitHeight_ = placed.Top + placed.Height + (outer.bottom - outer.top) - inner.bottom;
            ::SetWindowPos(window, nullptr, 0, 0, fitWidth_, fitHeight_, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    } catch (...) {
        Application.FailBuilding();
    }
}

void TForm::Created(const TNotifyEvent& onCreate) {
    // Empty when the description names no OnCreate.
    if (!onCreate) return;
    try {
        onCreate(this);
    } catch (...) {
        Application.HandleException();
    }
}

void TForm::Show(int showCommand) {
    HWND window = static_cast<HWND>(window_.get());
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

// ---------------------------------------------------------------- TApplication

void TApplication::Initialize() {
    AtHalt([this] {
        // The window goes first, its panel with it: a form class's own
        // components are destroyed before the form, and the panel must not
        // vanish from a window still on screen.
        if (mainForm_) mainForm_->window_.reset();
        // By now WM_NCDESTROY has unbound the form and its panel, so no message can reach them
        // while they are destroyed.
        mainForm_.reset();
    });
}

void TApplication::Run() {
    // Nothing to show, and without a window to close the loop would have no end.
    if (!mainForm_) return;
    mainForm_->Show(StartupShowCommand());
    MSG message;
    // GetMessageW gives 0 for the quit message that WM_CLOSE posts and -1 on an error; both end
    // the loop. A form closed during OnCreate has its quit message waiting here.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void TApplication::HandleException() { ShowErrorBox(CurrentExceptionMessage()); }

// Called only from catch blocks, in CreateForm and Build, as CurrentExceptionMessage requires.
void TApplication::FailBuilding() { HaltWithFailure(L"The window could not be built. " + CurrentExceptionMessage()); }

}  // namespace opcreg
