/*
 * The constructor installs this object as the save file system through UseSaveFileSystem, and the
 * destructor puts back the one it replaced, so the faults last as long as the object does. Each
 * override either passes the call to TSaveFileSystem or fails, setting errno or recording the
 * error with platform::RecordError. Per-kind call counters choose which call fails. ReadFromDisk
 * marks the one handle whose later ReadAt results are altered.
 */
#include "tests/support/faulty_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"
#include "platform/system_error.h"
#include "streams/safe_file_stream_testing.h"

namespace kestrin::test {

FaultyFileSystem::FaultyFileSystem() : FPrevious(UseSaveFileSystem(this)) {}

FaultyFileSystem::~FaultyFileSystem() { UseSaveFileSystem(FPrevious); }

std::intptr_t FaultyFileSystem::CreateUnnamed(const std::string& Folder) {
    if (!NoUnnamedFiles) return TSaveFileSystem::CreateUnnamed(Folder);
    errno = EOPNOTSUPP;
    return -1;
}

int FaultyFileSystem::NameUnnamed(std::intptr_t Handle, const std::string& Path) {
    if (NameError == 0) return TSaveFileSystem::NameUnnamed(Handle, Path);
    errno = NameError;
    return -1;
}

namespace {

// Whether this call, the next of calls, is the one meant to fail; if so the
// error is recorded as the system's.
bool FailsNow(int& calls, int failing) {
    // The count goes up on every call, so with FailingRename = 2 the first rename works, the
    // second fails with EIO and later ones work again; a target of 0 is never reached.
    if (++calls != failing) return false;
    platform::RecordError(static_cast<platform::TErrorCode>(EIO));
    return true;
}

}  // namespace

int FaultyFileSystem::Sync(std::intptr_t Handle) {
    if (FailsNow(FSyncs, FailingSync)) return -1;
    if (SyncError == 0) return TSaveFileSystem::Sync(Handle);
    errno = SyncError;
    return -1;
}

bool FaultyFileSystem::IsHeld(const std::string& Path) const {
    // The match is by name only, and only while that path is an existing file.
    if (Held.count(platform::NameOf(Path)) == 0 || !platform::IsFile(Path)) return false;
    platform::RecordError(static_cast<platform::TErrorCode>(EACCES));
    return true;
}

int FaultyFileSystem::Rename(const std::string& From, const std::string& To) {
    // The hook is cleared before it runs, so it runs once, and it runs before the fault check, so
    // a failing rename still triggers it.
    if (BeforeRename) std::exchange(BeforeRename, nullptr)();
    if (FailsNow(FRenames, FailingRename)) return -1;
    if (IsHeld(From) || IsHeld(To)) return -1;
    return TSaveFileSystem::Rename(From, To);
}

int FaultyFileSystem::Remove(const std::string& Path) {
    if (FailsNow(FRemoves, FailingRemove)) return -1;
    if (IsHeld(Path)) return -1;
    return TSaveFileSystem::Remove(Path);
}

int FaultyFileSystem::SyncFolder(const std::string& Folder) {
    // The folder is recorded before the fault check, so a failing call appears in the list too.
    SyncedFolders.push_back(Folder);
    if (FailsNow(FFolderSyncs, FailingSyncFolder)) return -1;
    return TSaveFileSystem::SyncFolder(Folder);
}

void FaultyFileSystem::ReadFromDisk(std::intptr_t Handle) {
    TSaveFileSystem::ReadFromDisk(Handle);
    // Only reads on this handle are changed by Disk; other handles read as written.
    FFromDisk = Handle;
}

int64_t FaultyFileSystem::ReadAt(std::intptr_t Handle, void* Buffer, std::size_t Count, int64_t Offset) {
    if (Handle != FFromDisk || Disk == TDisk::AsWritten) return TSaveFileSystem::ReadAt(Handle, Buffer, Count, Offset);
    if (Disk == TDisk::ReadFails) {
        errno = EIO;
        return -1;
    }
    const int64_t n = TSaveFileSystem::ReadAt(Handle, Buffer, Count, Offset);
    auto* bytes = static_cast<unsigned char*>(Buffer);
    if (Offset == 0 && n > 0) {
        // Only the read at offset 0 is changed: with 11 bytes read, byte 5 has 0x10 flipped;
        // PageZeroed clears up to 4096 of the bytes read.
        if (Disk == TDisk::OneBitFlipped) bytes[n / 2] ^= 0x10;
        if (Disk == TDisk::PageZeroed) std::memset(bytes, 0, std::min<std::size_t>(static_cast<std::size_t>(n), 4096));
    }
    return n;
}

int64_t FaultyFileSystem::Read(std::intptr_t Handle, void* Buffer, std::size_t Count) {
    if (ReadsFailFrom < 0) return TSaveFileSystem::Read(Handle, Buffer, Count);
    const int64_t at = platform::SeekFile(Handle, 0, 1);
    // With ReadsFailFrom = 100, a read of 50 bytes at offset 90 returns at most 10 bytes, and the
    // next read, at 100, fails or returns 0.
    if (at >= ReadsFailFrom) {
        if (ReadError == 0) return 0;
        platform::RecordError(static_cast<platform::TErrorCode>(ReadError));
        return -1;
    }
    return TSaveFileSystem::Read(Handle, Buffer,
                                 std::min<std::size_t>(Count, static_cast<std::size_t>(ReadsFailFrom - at)));
}

int64_t FaultyFileSystem::Write(std::intptr_t Handle, const void* Buffer, std::size_t Count) {
    if (WritesFailFrom < 0) return TSaveFileSystem::Write(Handle, Buffer, Count);
    const int64_t at = platform::SeekFile(Handle, 0, 1);
    if (at >= WritesFailFrom) {
        platform::RecordError(static_cast<platform::TErrorCode>(WriteError));
        return -1;
    }
    // With WritesFailFrom = 1000, a write of 20 bytes at offset 990 writes only 10, and the next
    // write fails with WriteError, which is kDiskFull unless it is changed.
    return TSaveFileSystem::Write(Handle, Buffer,
                                  std::min<std::size_t>(Count, static_cast<std::size_t>(WritesFailFrom - at)));
}

}  // namespace kestrin::test
