#include "app/MainU.h"

#include "platform/process.h"
#include "registration/install_command.h"

namespace opcreg {

TForm1* Form1 = nullptr;

namespace {

// Form1 as it was laid out, at 96 pixels per inch with a form font whose "0"
// is 13 pixels high. Settings left out keep the layer's defaults: the window
// at the system's default position, Panel1 empty until the install command
// fills it, Timer1 enabled with an interval of 1000 ms.
constexpr Setting kPanel1[] = {
    {L"Left", Value::Int(0)},
    {L"Top", Value::Int(0)},
    {L"Width", Value::Int(625)},
    {L"Height", Value::Int(41)},
    {L"Font.Charset", Value::Ident(L"RUSSIAN_CHARSET")},
    {L"Font.Color", Value::Ident(L"COLOR_WINDOWTEXT")},
    {L"Font.Height", Value::Int(-24)},
    {L"Font.Name", Value::Text(L"Times New Roman")},
    {L"Font.Bold", Value::Bool(true)},
    {L"Font.Italic", Value::Bool(true)},
    {L"ParentFont", Value::Bool(false)},
};

constexpr Setting kTimer1[] = {
    {L"OnTimer", Value::Ident(L"Timer1Timer")},
};

constexpr ComponentDescription kComponents[] = {
    {L"Panel1", L"TPanel", kPanel1},
    {L"Timer1", L"TTimer", kTimer1},
};

constexpr Setting kForm1[] = {
    {L"AutoSize", Value::Bool(true)},
    {L"Caption", Value::Text(L"SALVENTA")},
    {L"ClientHeight", Value::Int(41)},
    {L"ClientWidth", Value::Int(625)},
    {L"Color", Value::Ident(L"COLOR_BTNFACE")},
    {L"Font.Charset", Value::Ident(L"DEFAULT_CHARSET")},
    {L"Font.Height", Value::Int(-11)},
    {L"Font.Name", Value::Text(L"Tahoma")},
    {L"OnCreate", Value::Ident(L"FormCreate")},
    {L"PixelsPerInch", Value::Int(96)},
    {L"TextHeight", Value::Int(13)},
};

constexpr FormDescription kForm1Description = {L"Form1", L"TForm1", kForm1, kComponents};

}  // namespace

TForm1::TForm1(TComponent* Owner) : TForm(Owner, kForm1Description) {
    PublishField(L"Panel1", Panel1);
    PublishField(L"Timer1", Timer1);
    PublishMethod(L"FormCreate", &TForm1::FormCreate);
    PublishMethod(L"Timer1Timer", &TForm1::Timer1Timer);
}

void TForm1::FormCreate(TObject* /*Sender*/) { RunInstallCommand(Panel1->Caption); }

void TForm1::Timer1Timer(TObject* /*Sender*/) { Halt(); }

}  // namespace opcreg
