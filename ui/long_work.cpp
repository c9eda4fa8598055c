/*
 * Runs blocking work on its own thread while a local event loop runs on the calling thread. A
 * scope guard marks, disables and restores the window around the work. An exception from the work
 * is carried back and rethrown on the caller's thread.
 */
#include "ui/long_work.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QWidget>
#include <exception>
#include <thread>

namespace kestrin::ui {

namespace {

constexpr const char* kWorkingProperty = "kestrinWorking";

}  // namespace

void RunWhileWorking(QWidget& Window, const QString& Word, const std::function<void(const QString&)>& Say,
                     const std::function<void()>& Work) {
    // The destructor undoes the constructor in reverse order, also when the work's exception is
    // rethrown.
    struct TState {
        QWidget& Window;
        const std::function<void(const QString&)>& Say;
        TState(QWidget& W, const QString& Word, const std::function<void(const QString&)>& S) : Window(W), Say(S) {
            Window.setProperty(kWorkingProperty, true);
            Window.setEnabled(false);
            QApplication::setOverrideCursor(Qt::WaitCursor);
            if (Say) Say(Word);
        }
        ~TState() {
            if (Say) Say({});
            QApplication::restoreOverrideCursor();
            Window.setEnabled(true);
            Window.setProperty(kWorkingProperty, false);
        }
    } state(Window, Word, Say);

    QEventLoop loop;
    std::exception_ptr failure;
    // The loop keeps the window painted; input reaches a disabled window and
    // is dropped.
    std::thread worker([&] {
        try {
            Work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued to the loop's thread: if the work ends before exec starts, the quit waits in the
        // queue, so the loop still ends.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    // Read only after join, so the worker's write is finished.
    if (failure) std::rethrow_exception(failure);
}

bool IsWorking(const QWidget& Window) { return Window.property(kWorkingProperty).toBool(); }

}  // namespace kestrin::ui
