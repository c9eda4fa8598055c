// One Kestrin per data folder: the start-up step that takes the folder's
// instance lock before any window touches a file.
#pragma once

#include <memory>

#include "storage/instance_lock.h"

namespace kestrin::ui {

// The message of a second start while a Kestrin is open on the data folder.
inline constexpr const char* kAlreadyOpen = "Kestrin is already open.";

// Takes the data folder's instance lock for this run. When another Kestrin
// holds it, shows kAlreadyOpen and returns nullptr: the program then ends
// without touching any file. Otherwise returns the lock, to be kept until
// the program ends (also when the lock could not be had at all; see
// TInstanceLock::Unavailable).
std::unique_ptr<TInstanceLock> ClaimDataFolder();

}  // namespace kestrin::ui
