// When the editor window locks: after a stretch without keyboard or mouse
// input in the program's windows, and when the platform says the session was
// locked or switched away from, or the system is going to sleep. The guard
// only asks; the window decides when it can lock (see TForm2::LockWindow).
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace kestrin::platform {
class TSessionSignals;
}
namespace kestrin::test {
class TestEditorLock;
}

namespace kestrin::ui {

class TLockGuard : public QObject {
    Q_OBJECT

public:
    static constexpr int kIdleLockMs = 10 * 60 * 1000;

    explicit TLockGuard(std::function<void()> Lock, QObject* Parent = nullptr);
    ~TLockGuard() override;

    // Counts the idle time from now (and from every input after it); runs
    // from the guard's start.
    void Start();
    // No idle lock until the next Start (while the window is locked).
    void Stop();
    bool Running() const { return FIdle.isActive(); }
    // The idle time before a lock; the tests shorten it.
    void SetIdleInterval(int Milliseconds) { FIdle.setInterval(Milliseconds); }
    // What the platform's session and sleep signals run.
    void SessionSignal();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    friend class kestrin::test::TestEditorLock;

    std::function<void()> FLock;
    QTimer FIdle;
    std::unique_ptr<platform::TSessionSignals> FSignals;
};

}  // namespace kestrin::ui
