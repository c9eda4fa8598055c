#include "editor/lock_guard.h"

#include <QCoreApplication>
#include <QEvent>

#include <string>
#include <utility>

#include "platform/environment.h"
#include "platform/session_signals.h"

namespace kestrin::ui {

namespace {

// KESTRIN_IDLE_LOCK_SECONDS may make the idle time shorter (1 to 600 s; the
// end-to-end tests use it), never longer: anything else keeps 10 minutes.
int IdleLockMs() {
    const std::string setting = platform::GetEnv("KESTRIN_IDLE_LOCK_SECONDS");
    if (setting.empty() || setting.size() > 3 || setting.find_first_not_of("0123456789") != std::string::npos)
        return TLockGuard::kIdleLockMs;
    const int seconds = std::stoi(setting);
    if (seconds < 1 || seconds * 1000 > TLockGuard::kIdleLockMs) return TLockGuard::kIdleLockMs;
    return seconds * 1000;
}

}  // namespace

TLockGuard::TLockGuard(std::function<void()> Lock, QObject* Parent) : QObject(Parent), FLock(std::move(Lock)) {
    // Every stretch without input asks again: the window may not have been
    // able to lock at the last one (hidden, or waiting for the login).
    FIdle.setInterval(IdleLockMs());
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
