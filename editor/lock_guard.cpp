#include "editor/lock_guard.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

#include "platform/session_signals.h"

namespace kestrin::ui {

TLockGuard::TLockGuard(std::function<void()> Lock, QObject* Parent) : QObject(Parent), FLock(std::move(Lock)) {
    // Every stretch without input asks again: the window may not have been
    // able to lock at the last one (hidden, or waiting for the login).
    FIdle.setInterval(kIdleLockMs);
    FIdle.setTimerType(Qt::PreciseTimer);  // a coarse one may run 5 % (30 s) late
    connect(&FIdle, &QTimer::timeout, this, [this] { FLock(); });
    // Input to any of the program's windows counts, the login window's too.
    QCoreApplication::instance()->installEventFilter(this);
    // Queued: a signal may come in the middle of another handler.
    FSignals = std::make_unique<platform::TSessionSignals>([this] {
        QMetaObject::invokeMethod(
            this, [this] { SessionSignal(); }, Qt::QueuedConnection);
    });
    Start();
}

TLockGuard::~TLockGuard() = default;

void TLockGuard::Start() { FIdle.start(); }

void TLockGuard::Stop() { FIdle.stop(); }

void TLockGuard::SessionSignal() { FLock(); }

bool TLockGuard::eventFilter(QObject* Watched, QEvent* Event) {
    switch (Event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
            if (FIdle.isActive()) FIdle.start();
            break;
        default: break;
    }
    return QObject::eventFilter(Watched, Event);
}

}  // namespace kestrin::ui
