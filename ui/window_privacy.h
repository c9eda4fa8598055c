// The windows on the desktop: kept out of screen captures, and brought
// forward when a second start asks for the running Kestrin.
#pragma once

class QWidget;

namespace kestrin::ui {

// From now on, each time the window is shown or gets a new native window, the
// system is asked to leave it out of screen captures and recordings (where
// it can: Windows; see platform::KeepWindowOutOfCaptures).
void KeepOutOfCaptures(QWidget& Window);

// Restores the window if minimised, raises it and gives it the focus.
void BringForward(QWidget& Window);

// The window to bring forward: the modal one on top (a message box, the
// editor), else the active one, else Fallback.
QWidget* WindowInFront(QWidget* Fallback);

}  // namespace kestrin::ui
