// A save's file system with faults put in on purpose: a failing fsync, no
// unnamed temporary files, no /proc to name them through (or another failure
// to name them), a disk that gives back other bytes than were written, file
// reads that fail; a hook into the moment before the rename, and a record of
// the folders flushed. It stands in for the real one from its creation to its
// end.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "streams/safe_file_stream.h"

namespace kestrin::test {

// The system's code for a full disk.
#ifdef _WIN32
inline constexpr int kDiskFull = 112;  // ERROR_DISK_FULL
#else
inline constexpr int kDiskFull = ENOSPC;
#endif

class FaultyFileSystem : public TSaveFileSystem {
public:
    FaultyFileSystem();
    ~FaultyFileSystem() override;
    FaultyFileSystem(const FaultyFileSystem&) = delete;
    FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

    bool NoUnnamedFiles = false;  // CreateUnnamed fails (EOPNOTSUPP): saves use named temporary files
    int NameError = 0;            // NameUnnamed fails with this errno (ENOENT: as without /proc)
    int SyncError = 0;            // Sync fails with this errno (0: it works)
    // Counted from 1 from now on: the call of that number to Sync, Rename,
    // Remove or SyncFolder fails with EIO (0: none does).
    int FailingSync = 0;
    int FailingRename = 0;
    int FailingRemove = 0;
    int FailingSyncFolder = 0;
    // Files that another program holds open (a scanner, an indexer, a sync
    // client), by name: while such a file exists and is in the set, renames
    // onto or from it and its removal fail with EACCES.
    std::set<std::string> Held;
    // Runs (once) just before a temporary file is renamed over its target.
    std::function<void()> BeforeRename;
    // The folders given to SyncFolder, in order.
    std::vector<std::string> SyncedFolders;

    // What reads give once they come from the disk:
    // one bit changed, the first 4 KiB lost (zeros), or nothing (EIO).
    enum class TDisk { AsWritten, OneBitFlipped, PageZeroed, ReadFails };
    TDisk Disk = TDisk::AsWritten;
    // Reads of file streams (loads, copies) fail from this offset of the
    // file on, as on a failing disk (-1: they do not): with ReadError, or,
    // when it is 0, they end there as if the file ended.
    int64_t ReadsFailFrom = -1;
    int ReadError = EIO;
    // Writes fail once the file would grow beyond this size, as on a full
    // disk (-1: they do not): what fits is written, then WriteError.
    int64_t WritesFailFrom = -1;
    int WriteError = kDiskFull;

    std::intptr_t CreateUnnamed(const std::string& Folder) override;
    int NameUnnamed(std::intptr_t Handle, const std::string& Path) override;
    int Sync(std::intptr_t Handle) override;
    int Rename(const std::string& From, const std::string& To) override;
    int Remove(const std::string& Path) override;
    int SyncFolder(const std::string& Folder) override;
    void ReadFromDisk(std::intptr_t Handle) override;
    int64_t ReadAt(std::intptr_t Handle, void* Buffer, std::size_t Count, int64_t Offset) override;
    int64_t Read(std::intptr_t Handle, void* Buffer, std::size_t Count) override;
    int64_t Write(std::intptr_t Handle, const void* Buffer, std::size_t Count) override;

private:
    bool IsHeld(const std::string& Path) const;  // records EACCES when it is

    TSaveFileSystem* FPrevious;
    std::intptr_t FFromDisk = -1;                                  // the handle read from the disk
    int FSyncs = 0, FRenames = 0, FRemoves = 0, FFolderSyncs = 0;  // calls so far
};

}  // namespace kestrin::test
