// Long work (a key derivation, about a second) run aside while a window
// shows that it is working: a wait cursor, a word, and the window disabled,
// so that what is typed or clicked meanwhile does nothing.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace kestrin::ui {

// Runs Work on a thread of its own and returns when it is done, rethrowing
// what it threw. Meanwhile Window is disabled, refuses to close (see
// IsWorking), has a wait cursor, and Say(Word) was called (Say({}) after).
void RunWhileWorking(QWidget& Window, const QString& Word, const std::function<void(const QString&)>& Say,
                     const std::function<void()>& Work);

// Whether Window is inside RunWhileWorking: its close must wait.
bool IsWorking(const QWidget& Window);

}  // namespace kestrin::ui
