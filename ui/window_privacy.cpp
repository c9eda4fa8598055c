/*
 * Keeps Kestrin windows out of screen captures and brings a running one to the front.
 * KeepOutOfCaptures attaches a filter, owned by the window, that asks the platform again on every
 * show or new native window. BringForward restores, raises and activates the window through Qt,
 * then through the platform. WindowInFront picks the modal window, else the active one, else the
 * fallback.
 */
#include "ui/window_privacy.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "platform/desktop.h"

namespace kestrin::ui {

namespace {

platform::TWindowHandle Handle(QWidget& Window) { return static_cast<platform::TWindowHandle>(Window.winId()); }

// Asks again at each show and each new native window: the affinity belongs
// to the native window, which Qt may make anew.
class TCaptureExclusion : public QObject {
public:
    explicit TCaptureExclusion(QWidget& Window) : QObject(&Window) { Window.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange) {
            auto* window = static_cast<QWidget*>(watched);
            // Only a top-level window whose native window already exists has a handle to pass.
            if (window->isWindow() && window->testAttribute(Qt::WA_WState_Created))
                platform::KeepWindowOutOfCaptures(Handle(*window));
        }
        // False lets the window still receive the event.
        return false;
    }
};

}  // namespace

void KeepOutOfCaptures(QWidget& Window) {
    new TCaptureExclusion(Window);  // owned by the window
    // A window that is already visible gets no further Show event, so it is asked at once.
    if (Window.isVisible()) platform::KeepWindowOutOfCaptures(Handle(Window));
}

void BringForward(QWidget& Window) {
    if (Window.isMinimized()) Window.setWindowState(Window.windowState() & ~Qt::WindowMinimized);
    Window.show();
    Window.raise();
    Window.activateWindow();
    platform::BringWindowForward(Handle(Window));
}

QWidget* WindowInFront(QWidget* Fallback) {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    return Fallback;
}

}  // namespace kestrin::ui
