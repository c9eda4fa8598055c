// The session and sleep signals on Windows: the hidden window's
// notifications, sent to it as the system sends them.
#include <windows.h>
#include <wtsapi32.h>

#include <gtest/gtest.h>

#include "platform/session_signals.h"
#include "platform/session_signals_testing.h"

namespace kestrin::test {

namespace {

// One notification as the system would send it: the window message, its wParam code, and the
// number of locks it should cause.
struct Notification {
    UINT Message;
    WPARAM Code;
    int Locks;
};

TEST(SessionSignals, LocksOnTheNotificationsThatMeanIt) {
    int locks = 0;
    kestrin::platform::TSessionSignals signals([&] { ++locks; });
    // HWND_MESSAGE limits the search to message-only windows, which is where the watcher's hidden
    // window is found by its class.
    const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, kestrin::platform::kSessionSignalsWindowClass, nullptr);
    ASSERT_NE(window, nullptr);
    const Notification cases[] = {
        {WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 1},       {WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0},
        {WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, 1}, {WM_WTSSESSION_CHANGE, WTS_REMOTE_DISCONNECT, 1},
        {WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, 0},    {WM_POWERBROADCAST, PBT_APMSUSPEND, 1},
        {WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0},
    };
    for (const Notification& notification : cases) {
        locks = 0;
        // SendMessageW returns only after the window has handled the message, so the count can be
        // checked at once.
        SendMessageW(window, notification.Message, notification.Code, 0);
        EXPECT_EQ(locks, notification.Locks) << "message " << notification.Message << ", code " << notification.Code;
    }
}

// Destroying the watcher must also destroy its window, so no window of that class remains.
TEST(SessionSignals, TheWindowGoesWithTheWatch) {
    {
        kestrin::platform::TSessionSignals signals([] {});
    }
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, kestrin::platform::kSessionSignalsWindowClass, nullptr), nullptr);
}

}  // namespace

}  // namespace kestrin::test
