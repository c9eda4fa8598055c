// The desktop on Windows: a named event that a second start sets, the
// foreground handed over to the running Kestrin, windows kept out of screen
// captures, and the clipboard formats that keep copied text out of the
// clipboard history and the cloud clipboard.
#include "platform/windows_api.h"

#include <string>

#include "platform/desktop.h"

// Windows 10 2004 and later; older MinGW-w64 headers lack it.
#ifndef WDA_EXCLUDEFROMCAPTURE
#define WDA_EXCLUDEFROMCAPTURE 0x00000011
#endif

namespace kestrin::platform {

namespace {

// The session's own namespace: a process of another session (another
// user's) neither sees nor makes this event.
std::wstring EventName(const std::string& Key) {
    std::wstring name = L"Local\\kestrin-come-forward-";
    for (const char c : Key) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
        name += static_cast<wchar_t>(c);
    }
    return Key.empty() ? std::wstring() : name;
}

HWND Hwnd(TWindowHandle Window) { return reinterpret_cast<HWND>(Window); }

}  // namespace

std::vector<TClipboardMark> SecretClipboardMarks() {
    // A DWORD 0: "no" for the history and the cloud; the first format counts
    // by its presence.
    const std::string zero(4, '\0');
    return {{"ExcludeClipboardContentFromMonitorProcessing", zero, true},
            {"CanIncludeInClipboardHistory", zero, true},
            {"CanUploadToCloudClipboard", zero, true}};
}

bool KeepWindowOutOfCaptures(TWindowHandle Window) {
    if (Window == 0) return false;
    if (SetWindowDisplayAffinity(Hwnd(Window), WDA_EXCLUDEFROMCAPTURE)) return true;
    return SetWindowDisplayAffinity(Hwnd(Window), WDA_MONITOR) != 0;
}

void BringWindowForward(TWindowHandle Window) {
    if (Window == 0) return;
    const HWND window = Hwnd(Window);
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    // Through the topmost band and back: a window that the system still
    // counts as the top one (another program's window over it did not take
    // that from it, as under Wine without a window manager) is not raised
    // by SetForegroundWindow or HWND_TOP alone, which change nothing then.
    constexpr UINT kKeepPlace = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, kKeepPlace);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, kKeepPlace);
    SetForegroundWindow(window);
}

std::string PrivateRuntimeFolder() { return {}; }

TComeForwardListener::TComeForwardListener(const std::string& Key) {
    const std::wstring name = EventName(Key);
    if (name.empty()) return;
    // Auto-reset: each wait that sees it set takes the request.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    if (event == nullptr) return;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Someone else's event, or one a second start is about to set for a
        // Kestrin that just ended: take what is pending and go on with it.
        WaitForSingleObject(event, 0);
    }
    FHandle = reinterpret_cast<std::intptr_t>(event);
}

TComeForwardListener::~TComeForwardListener() {
    if (Listening()) CloseHandle(reinterpret_cast<HANDLE>(FHandle));
}

bool TComeForwardListener::TakeRequests() noexcept {
    return Listening() && WaitForSingleObject(reinterpret_cast<HANDLE>(FHandle), 0) == WAIT_OBJECT_0;
}

bool AskRunningToComeForward(const std::string& Key) {
    const std::wstring name = EventName(Key);
    if (name.empty()) return false;
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (event == nullptr) return false;
    // This process is the foreground one (the user just started it): let the
    // running one take the foreground when it comes forward.
    AllowSetForegroundWindow(ASFW_ANY);
    const bool set = SetEvent(event) != 0;
    CloseHandle(event);
    return set;
}

}  // namespace kestrin::platform
