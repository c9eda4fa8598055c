// One Kestrin per data folder: the start-up step that takes the folder's
// instance lock before any window touches a file, and the running one's
// answer to a second start, which brings its window forward.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.h"
#include "storage/instance_lock.h"

namespace kestrin::app {

// The message of a second start while a Kestrin is open on the data folder
// and cannot be reached to come forward.
inline constexpr const char* kAlreadyOpen = "Kestrin is already open.";
// The message of a start where no lock could be had at all: the program goes
// on unguarded, and says so once.
inline constexpr const char* kNoLock = "Kestrin could not make sure it is the only one open on its data folder.";

// Names the data folder for the running one's listener: a digest of its
// path, letters and digits only.
std::string InstanceKey(const std::string& Folder);

// Takes the data folder's instance lock for this run. When another Kestrin
// holds it, asks that one to bring its window forward (silently) or, where it
// cannot be reached, shows kAlreadyOpen, and returns nullptr: the program
// then ends without touching any file. Otherwise removes the temporary files
// that killed saves left in the data folder, finishes or drops a master
// password change that was cut short, and returns the lock, to be kept until
// the program ends; also when the lock could not be had at all (see
// TInstanceLock::Unavailable), after showing kNoLock.
std::unique_ptr<TInstanceLock> ClaimDataFolder();

// The running Kestrin's end: while it lives, each second start on the data
// folder calls ComeForward (from the event loop, modal loops included).
class TComeForwardServer : public QObject {
public:
    TComeForwardServer(const std::string& Folder, std::function<void()> ComeForward);
    bool Listening() const noexcept { return FListener.Listening(); }

private:
    platform::TComeForwardListener FListener;
    std::function<void()> FComeForward;
    QTimer FPoll;
};

}  // namespace kestrin::app
