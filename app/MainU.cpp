#include "app/MainU.h"

#include "app/install.h"
#include "ui/halt.h"

namespace opcreg {

TForm1* Form1 = nullptr;

// Form1 as it was laid out, at 96 pixels per inch with a form font whose "0"
// is 13 pixels high. Settings left out keep the layer's defaults: the window
// at the system's default position, Panel1 empty until the install command
// fills it, Timer1 with an interval of 1000 ms.
const FormDescription<TForm1> TForm1::Description = {
    .Form =
        {
            .WindowClass = kWindowClass,
            .Caption = L"SALVENTA",
            .AutoSize = true,
            .ClientWidth = 625,
            .ClientHeight = 41,
            .Color = SystemColor::BtnFace,
            .Font = {.Name = L"Tahoma", .Height = -11, .Charset = FontCharset::Default},
            .PixelsPerInch = 96,
            .TextHeight = 13,
        },
    .OnCreate = &TForm1::FormCreate,
    .Panel =
        {
            .Component = &TForm1::Panel1,
            .Settings =
                {
                    .Left = 0,
                    .Top = 0,
                    .Width = 625,
                    .Height = 41,
                    .Font = TFont{.Name = L"Times New Roman",
                                  .Height = -24,
                                  .Bold = true,
                                  .Italic = true,
                                  .Charset = FontCharset::Russian,
                                  .Color = SystemColor::WindowText},
                },
        },
    .Timer = {.Component = &TForm1::Timer1, .OnTimer = &TForm1::Timer1Timer},
};

void TForm1::FormCreate(TObject* /*Sender*/) { RunInstallCommand(Panel1.Caption); }

void TForm1::Timer1Timer(TObject* /*Sender*/) { Halt(); }

}  // namespace opcreg
