// One Kestrin per data folder: the start-up step that takes the folder's
// instance lock before any window touches a file.
#pragma once

#include <memory>

#include "storage/instance_lock.h"

namespace kestrin::app {

// The message of a second start while a Kestrin is open on the data folder.
inline constexpr const char* kAlreadyOpen = "Kestrin is already open.";
// The message of a start where no lock could be had at all: the program goes
// on unguarded, and says so once.
inline constexpr const char* kNoLock = "Kestrin could not make sure it is the only one open on its data folder.";

// Takes the data folder's instance lock for this run. When another Kestrin
// holds it, shows kAlreadyOpen and returns nullptr: the program then ends
// without touching any file. Otherwise removes the temporary files that
// killed saves left in the data folder, finishes or drops a master password
// change that was cut short, and returns the lock, to be kept until
// the program ends; also when the lock could not be had at all (see
// TInstanceLock::Unavailable), after showing kNoLock.
std::unique_ptr<TInstanceLock> ClaimDataFolder();

}  // namespace kestrin::app
