// Files and folders by name, as the core needs them. Paths are UTF-8 on every
// system (converted to the system's own form at the system call). Failures
// return false, -1 or kNoFile and leave the code in platform::LastError().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/system_error.h"

namespace kestrin::platform {

// A file descriptor on POSIX systems, a HANDLE on Windows.
using TFileHandle = std::intptr_t;
inline constexpr TFileHandle kNoFile = -1;

// How an existing file is opened for reading. The share modes hold where
// the system has them (Windows); POSIX systems keep no other program out.
enum class TOpenMode {
    // No other program may open the file meanwhile.
    ReadExclusive,
    // Others may read the file meanwhile but not write it.
    ReadDenyWrite,
};

// Opens Path; a folder at Path fails (ErrorIsFolder when opened for reading).
TFileHandle OpenFile(const std::string& Path, TOpenMode Mode);
// Creates a new file that did not exist, the user's alone, for reading and
// writing with no sharing. Fails when anything exists at Path.
TFileHandle CreateNewFile(const std::string& Path);
// Closes Handle; false when the close reported an error (a lost write).
bool CloseFile(TFileHandle Handle) noexcept;

// Up to Count bytes; the count done, 0 at the end, -1 on failure.
std::int64_t ReadFile(TFileHandle Handle, void* Buffer, std::size_t Count) noexcept;
std::int64_t WriteFile(TFileHandle Handle, const void* Buffer, std::size_t Count) noexcept;
// Origin: 0 from the beginning, 1 from the position, 2 from the end. The new
// position, or -1.
std::int64_t SeekFile(TFileHandle Handle, std::int64_t Offset, int Origin) noexcept;
std::int64_t FileSize(TFileHandle Handle) noexcept;
bool SetFileSize(TFileHandle Handle, std::int64_t Size) noexcept;
// Flushes the file's data to the disk (fsync / FlushFileBuffers).
bool FlushFile(TFileHandle Handle) noexcept;

// True when a regular file (not a folder) exists at Path; links are followed.
// False with LastError() set when the system could not look at Path (nothing
// there, a folder on the way denied); false alone when something else is there.
bool IsFile(const std::string& Path);
// Removes the file at Path; false when it could not.
bool RemoveFile(const std::string& Path) noexcept;
// Puts the complete file From in the place of To in one step, so that To is
// always either whole old or whole new. On POSIX systems the rename is
// durable once its folder is synced (SyncFolder); Windows writes it through
// to the disk before it returns.
bool RenameFile(const std::string& From, const std::string& To);
// Makes the renames in Folder durable (fsync of the folder), where the file
// system allows: some refuse. Nothing to do on Windows.
bool SyncFolder(const std::string& Folder) noexcept;
// RenameFile, then SyncFolder of To's folder: the change is made durable. A
// folder that cannot be synced does not count as a failure, since the new
// content is in place already.
bool ReplaceFile(const std::string& From, const std::string& To);

// ---- one holder at a time --------------------------------------------------

// Takes an exclusive lock for Folder without waiting, one that nothing can
// take from its holder while it runs: on POSIX systems the folder itself is
// locked (a lock file could be deleted and made anew by the next one), and
// the file LockFileName in it as well, which earlier builds locked alone, so
// that they are kept out too (Companion: its handle, kNoFile where it could
// not be made or opened); on Windows the file LockFileName in it (created,
// the user's alone, when missing; a file that may only be read will do),
// kept open so that it cannot be deleted or renamed (Companion: kNoFile).
// Closing the handles releases the lock, and so does the end of the process,
// however it ends. kNoFile when the lock was not taken, with HeldByAnother
// telling whether another holder has it.
TFileHandle LockFolder(const std::string& Folder, const std::string& LockFileName, bool& HeldByAnother,
                       TFileHandle& Companion);

// Whether c separates folders in a path on this system.
bool IsPathSeparator(char c) noexcept;
// The separator this system writes.
char PathSeparator() noexcept;
// The folder part of Path: "." when it has none, the root when the file is
// in the root.
std::string FolderOf(const std::string& Path);
// The part of Path after its last separator (all of it when it has none).
std::string NameOf(const std::string& Path);

// Creates Folder with its missing parents. Folders created on POSIX systems
// are the user's alone (0700); on Windows they get the profile's defaults.
// False with the code when a part cannot be made or is a file.
bool CreateFolders(const std::string& Folder);

}  // namespace kestrin::platform
