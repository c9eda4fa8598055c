// What the program asks of the user's desktop: a second start's request that
// the running one come forward, windows kept out of screen captures, and the
// marks that keep copied text out of clipboard history and sync.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::platform {

// A native window: the HWND on Windows, the X window id on X11.
using TWindowHandle = std::uintptr_t;

// One extra format put beside copied text. SystemFormat: a clipboard format
// of the system's own, registered by its name (Windows); otherwise a MIME
// type (X11, Wayland).
struct TClipboardMark {
    std::string Format;
    std::string Data;
    bool SystemFormat = false;
};

// The marks that ask clipboard history, clipboard managers and clipboard sync
// to leave copied text out. Windows: ExcludeClipboardContentFromMonitorProcessing,
// CanIncludeInClipboardHistory and CanUploadToCloudClipboard set to 0;
// elsewhere KDE's x-kde-passwordManagerHint = secret, which Klipper and other
// managers read.
std::vector<TClipboardMark> SecretClipboardMarks();

// Keeps the window out of screen captures and recordings: Windows 10 2004 and
// later leave it out (WDA_EXCLUDEFROMCAPTURE), earlier ones show it black
// (WDA_MONITOR). False where the system cannot (X11, Wayland, Wine).
bool KeepWindowOutOfCaptures(TWindowHandle Window);

// What the toolkit's raise and activate do not: on Windows a minimised window
// is restored and made the foreground one (which the system allows because
// the second start, the foreground process, said so). Nothing elsewhere.
void BringWindowForward(TWindowHandle Window);

// The running Kestrin's end of a second start's request to come forward, for
// the data folder that Key names (letters and digits only). Only the same
// user can reach it: on POSIX a local socket in a folder that only the user
// may enter ($XDG_RUNTIME_DIR when it is such a folder, else a folder of our
// own under /tmp, made and checked 0700); on Windows an event in the session's
// own namespace.
class TComeForwardListener {
public:
    explicit TComeForwardListener(const std::string& Key);
    ~TComeForwardListener();
    TComeForwardListener(const TComeForwardListener&) = delete;
    TComeForwardListener& operator=(const TComeForwardListener&) = delete;

    // Whether second starts can reach this one.
    bool Listening() const noexcept { return FHandle != kNone; }
    // Whether a second start asked since the last call (each is answered).
    // Never blocks.
    bool TakeRequests() noexcept;

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t FHandle = kNone;
    std::string FPath;  // POSIX: the socket's path, removed at the end
};

// A second start: asks the running Kestrin of Key to come forward (on Windows
// first allowing it to take the foreground). True when it took the request
// within a second or two; false when none listens or it did not answer.
bool AskRunningToComeForward(const std::string& Key);

// POSIX: the folder that the listener's socket goes into, made if need be;
// empty when no folder that only this user may enter could be had. (Exposed
// for the tests; Windows has no such folder and returns empty.)
std::string PrivateRuntimeFolder();

}  // namespace kestrin::platform
