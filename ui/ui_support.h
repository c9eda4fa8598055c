// What every Kestrin window shares: the dialogs in use, the guard that keeps
// exceptions out of Qt's frames, the blank test, key codes, and the fit of a
// window on its screen.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "storage/dialogs.h"

class QKeyEvent;
class QSize;
class QWidget;

namespace kestrin::ui {

// The dialogs the windows use: the Qt ones unless a test installs its own.
IDialogs& Dialogs();
// Installs Replacement (nullptr restores the Qt dialogs). Not owned.
void SetDialogs(IDialogs* Replacement);

// The key phrase of the master password file (the build setting
// KESTRIN_CHAVE_MESTRA), every byte of it.
const std::string& MasterKey();

// The application title: the executable's file name without its extension.
std::string ApplicationTitle();

// Shows the application's error box for an exception message:
// message (+ "." when it does not end in one), then kExceptionBoxTail; Abort
// ends the process at once with exit code 0, OK returns.
inline constexpr const char* kExceptionBoxTail =
    "\r\n\r\nPress OK to close this message and go on working."
    "\r\nPress Abort to end Kestrin at once: changes not saved are lost.";
void ShowExceptionBox(const std::string& Message);
std::string ExceptionBoxText(const std::string& Message);

// Runs an event handler so that no exception leaves it: anything thrown is
// shown in the error box and the event loop goes on.
template <class Handler>
void RunHandler(Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& e) {
        try {
            ShowExceptionBox(e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            ShowExceptionBox("Unknown error");
        } catch (...) {
        }
    }
}

// Ends the application (Application.Terminate): asks Qt to quit, which ends
// a modal loop that is running (a window's ShowModal) and then the main event
// loop once the running handler has returned. Qt first closes the windows
// that are visible and not already closing, so their close events run: call
// it from a window's close handler, or while only windows without a close
// query are shown. Outside a running event loop it only counts the request.
void Terminate();
// How many times Terminate has been called in this process (for tests).
int TerminateRequests();

// True when nothing is left after removing the leading and trailing bytes
// 0 to 32 (spaces and control characters): a password or a search term
// that counts as not typed.
bool IsBlank(std::string_view Text);

// Virtual-key codes the handlers compare (Enter 13, 0 48, F 70, S 83, the
// keypad's 0 96, + 107 and - 109, F2 113, F3 114, the main keyboard's =+ key 187
// and -_ key 189).
constexpr unsigned short VK_RETURN = 13;
constexpr unsigned short VK_0 = 48;
constexpr unsigned short VK_F = 70;
constexpr unsigned short VK_L = 76;
constexpr unsigned short VK_S = 83;
constexpr unsigned short VK_NUMPAD0 = 96;
constexpr unsigned short VK_ADD = 107;
constexpr unsigned short VK_SUBTRACT = 109;
constexpr unsigned short VK_F2 = 113;
constexpr unsigned short VK_F3 = 114;
constexpr unsigned short VK_OEM_PLUS = 187;
constexpr unsigned short VK_OEM_MINUS = 189;
// The virtual-key code of a Qt key event (0 for keys Kestrin does not use).
unsigned short VirtualKey(const QKeyEvent& Event);

// The user's Documents folder, where a file dialog opens when the program has
// no better place: the home folder when there is no Documents folder. In the
// system's own form (backslashes on Windows).
std::string DocumentsFolder();

// The largest client area the window can have with its frame inside the
// available area of its screen (the screen less task bars and panels), also
// in the screen's own pixels at a fractional scale.
QSize ClientRoomOnScreen(const QWidget& Window);
// Moves the window so that its frame lies inside the available area of its
// screen (in its own pixels too). A frame larger than the area keeps its
// top-left corner, and so its title bar, in view.
void MoveInsideAvailableArea(QWidget& Window);

}  // namespace kestrin::ui
