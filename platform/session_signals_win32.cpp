// The session's lock and the machine's sleep on Windows: a message-only
// window of the program's own, registered for the session's notifications
// (WTSRegisterSessionNotification: WTS_SESSION_LOCK, and WTS_CONSOLE_DISCONNECT
// and WTS_REMOTE_DISCONNECT when the session is switched away from) and for
// the system's suspend (RegisterSuspendResumeNotification: WM_POWERBROADCAST
// with PBT_APMSUSPEND). The thread's message loop (the windows' loop)
// delivers them to it.
#include <windows.h>
#include <wtsapi32.h>

#include <utility>

#include "platform/session_signals.h"
#include "platform/session_signals_testing.h"

namespace kestrin::platform {

struct TSessionSignals::TWatch {
    std::function<void()> OnLock;
    HWND Window = nullptr;
    bool Registered = false;
    HPOWERNOTIFY Power = nullptr;
};

namespace {

LRESULT CALLBACK SessionWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(LParam);
        SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* watch = reinterpret_cast<TSessionSignals::TWatch*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (watch != nullptr) {
        if (Message == WM_WTSSESSION_CHANGE &&
            (WParam == WTS_SESSION_LOCK || WParam == WTS_CONSOLE_DISCONNECT || WParam == WTS_REMOTE_DISCONNECT)) {
            watch->OnLock();
            return 0;
        }
        if (Message == WM_POWERBROADCAST && WParam == PBT_APMSUSPEND) {
            watch->OnLock();
            return TRUE;
        }
    }
    return DefWindowProcW(Window, Message, WParam, LParam);
}

ATOM RegisterSessionWindowClass() {
    static const ATOM atom = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = SessionWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kSessionSignalsWindowClass;
        return RegisterClassW(&windowClass);
    }();
    return atom;
}

}  // namespace

TSessionSignals::TSessionSignals(std::function<void()> OnLock) : FWatch(std::make_unique<TWatch>()) {
    FWatch->OnLock = std::move(OnLock);
    if (RegisterSessionWindowClass() == 0) return;
    // Message-only: nothing to show, no broadcasts, and it needs no display.
    FWatch->Window = CreateWindowExW(0, kSessionSignalsWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     GetModuleHandleW(nullptr), FWatch.get());
    if (FWatch->Window == nullptr) return;
    FWatch->Registered = WTSRegisterSessionNotification(FWatch->Window, NOTIFY_FOR_THIS_SESSION) != FALSE;
    FWatch->Power = RegisterSuspendResumeNotification(FWatch->Window, DEVICE_NOTIFY_WINDOW_HANDLE);
}

TSessionSignals::~TSessionSignals() {
    if (FWatch->Window == nullptr) return;
    if (FWatch->Power != nullptr) UnregisterSuspendResumeNotification(FWatch->Power);
    if (FWatch->Registered) WTSUnRegisterSessionNotification(FWatch->Window);
    DestroyWindow(FWatch->Window);
}

std::vector<std::string> TSessionSignals::Sources() const {
    std::vector<std::string> sources;
    if (FWatch->Registered) sources.emplace_back("WTSRegisterSessionNotification");
    if (FWatch->Power != nullptr) sources.emplace_back("RegisterSuspendResumeNotification");
    return sources;
}

}  // namespace kestrin::platform
