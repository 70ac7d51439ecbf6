// The program's one window: the status text in a panel, and a timer that ends
// the program about a second after the window began to be built.
#pragma once

#include "ui/forms.h"

namespace opcreg {

class TForm1 : public TForm {
public:
    TPanel Panel1;
    TTimer Timer1;
    void FormCreate(TObject* Sender);
    void Timer1Timer(TObject* Sender);

    static const FormDescription<TForm1> Description;
    static constexpr wchar_t kWindowClass[] = L"TForm1";
};

extern TForm1* Form1;

}  // namespace opcreg
