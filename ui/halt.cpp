/*
 * Both ways of ending the process first drain one shared stack of finalisers, then call
 * ExitProcess.
 */
#include "ui/halt.h"

#include "platform/win.h"

#include <vector>

namespace opcreg {

namespace {

std::vector<std::function<void()>>& Finalisers() {
    static std::vector<std::function<void()>> list;
    return list;
}

void Finalise() {
    auto& list = Finalisers();
    while (!list.empty()) {
        // Moved out and popped before the call, so a finaliser that registers another or halts
        // again does not run twice.
        auto finalise = std::move(list.back());
        list.pop_back();
        finalise();
    }
}

}  // namespace

void AtHalt(std::function<void()> finalise) { Finalisers().push_back(std::move(finalise)); }

void Halt() {
    Finalise();
    ::ExitProcess(0);
}

void HaltWithFailure(const std::wstring& message) {
    Finalise();
    ::MessageBoxW(nullptr, message.c_str(), L"Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    ::ExitProcess(1);
}

}  // namespace opcreg
