// The user's session and the machine telling the program to hide what it
// shows: the session is locked or switched away from, or the system is about
// to sleep. Each system's own signals are watched (see session_signals_*.cpp);
// where a signal is not there, nothing comes from it.
//
// The signals arrive through the event loop of the thread that made the
// watch (the windows' loop), and OnLock runs there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrin::platform {

class TSessionSignals {
public:
    explicit TSessionSignals(std::function<void()> OnLock);
    ~TSessionSignals();
    TSessionSignals(const TSessionSignals&) = delete;
    TSessionSignals& operator=(const TSessionSignals&) = delete;

    // The signals this watch has subscribed to, by name (for the tests and a
    // look from outside): those the system does not offer are left out.
    std::vector<std::string> Sources() const;

    struct TWatch;

private:
    std::unique_ptr<TWatch> FWatch;
};

}  // namespace kestrin::platform
