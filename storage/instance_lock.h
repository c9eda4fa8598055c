// One Kestrin per data folder. The Kestrin that runs holds an advisory lock
// that nothing can take from it while it runs: on the folder itself (POSIX),
// or on a lock file in it that cannot be deleted while held (Windows). The
// system releases it when its holder ends, however it ends, so a killed
// Kestrin locks nobody out.
#pragma once

#include <cstdint>
#include <string>

namespace kestrin {

// The lock file's name in the data folder (on POSIX systems locked beside
// the folder itself, as earlier builds locked only it). It stays there
// between runs (empty): removing it on the way out would let a starting
// Kestrin lock a file that the next one no longer finds.
inline constexpr const char* LOCK_FILE_NAME = "kestrin.lock";

class TInstanceLock {
public:
    // Tries, without waiting, to take the lock of Folder: creates the folder
    // (and its parents, owner-only) when missing, and on Windows the lock file.
    explicit TInstanceLock(const std::string& Folder);
    ~TInstanceLock();  // releases the lock
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // This object holds the lock.
    bool Held() const { return FHandle != -1; }
    // Another holder (another Kestrin) has it.
    bool HeldByAnother() const { return FHeldByAnother; }
    // Neither: the folder (or the lock file) could not be made or locked,
    // e.g. where a file stands in the folder's way or on a file system
    // without locks (ENOLCK). The caller may go on without the lock.
    bool Unavailable() const { return !Held() && !HeldByAnother(); }

private:
    std::intptr_t FHandle = -1;     // platform::TFileHandle, -1 when none
    std::intptr_t FCompanion = -1;  // the lock file's, where the system locks the folder too
    bool FHeldByAnother = false;
};

}  // namespace kestrin
