// A file written safely: the bytes go to a temporary file beside the target,
// which replaces the target only on Commit() (flushed to disk, read back and
// compared with what was written, then renamed over it). On Linux the read
// goes round the page cache to the disk; on Windows it comes through the
// system's cache.
// Without Commit() the temporary file is removed and the target stays as it
// was. TSaveFileSystem holds every operating-system call this takes besides
// THandleStream's own (write, seek, size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "streams/stream.h"

namespace kestrin {

// The file-system seam of the streams: the operations of a save and the
// reads of every file stream, the real ones by default (the calls that are
// the platform's own in safe_file_stream.cpp; the rest in
// save_file_system_posix.cpp with save_file_system_linux.cpp, and in
// save_file_system_win32.cpp). Each returns what its system call returns:
// -1 (or false) on failure, with the system's code in platform::LastError()
// (errno on POSIX). Handles are platform::TFileHandle values. Tests derive
// from this class to make one operation fail, and put their instance in
// place with UseSaveFileSystem() of safe_file_stream_testing.h.
class TSaveFileSystem {
public:
    virtual ~TSaveFileSystem() = default;

    // The file system streams use now: the real one in the program.
    static TSaveFileSystem& Current();

    // Where the bytes for FileName really go: symbolic links at the path
    // followed (on POSIX also one to a file not created yet; Windows refuses
    // such a link), the folder made absolute.
    virtual bool ResolveTarget(const std::string& FileName, std::string& Target);
    // 0 when this user may read and write the file at Path, as creating it in
    // place would (-1 with ENOENT when there is none), and the file has a
    // write permission bit: a read-only file is refused to root as well.
    virtual int CheckReadWrite(const std::string& Path);
    // A new file without a name in Folder (O_TMPFILE), read-write, 0600,
    // locked (flock) while it is open.
    virtual std::intptr_t CreateUnnamed(const std::string& Folder);
    // A new file at Path, read-write, 0600, locked while it is open. EEXIST
    // when Path exists or another process holds the new file.
    virtual std::intptr_t CreateNamed(const std::string& Path);
    // Gives the unnamed file open at Handle the name Path (through
    // /proc/self/fd: ENOENT when /proc is missing).
    virtual int NameUnnamed(std::intptr_t Handle, const std::string& Path);
    // Starts writing the given bytes of the file to the disk, without waiting.
    virtual void StartWriteBack(std::intptr_t Handle, int64_t Offset, int64_t Count);
    virtual int Sync(std::intptr_t Handle);
    // Makes the next reads of the file come from the disk, not from cached
    // pages: on Linux direct I/O where the file system has it, else the
    // cached pages are dropped; nothing on Windows, whose reads stay cached.
    // ReadAt is then given a buffer, an offset and a count that are
    // multiples of 4096.
    virtual void ReadFromDisk(std::intptr_t Handle);
    virtual int64_t ReadAt(std::intptr_t Handle, void* Buffer, std::size_t Count, int64_t Offset);
    // The reads of every THandleStream (loads, the copy kept before a
    // restore): up to Count bytes from the file's position, 0 at its end.
    virtual int64_t Read(std::intptr_t Handle, void* Buffer, std::size_t Count);
    // The writes of every THandleStream (saves): up to Count bytes at the
    // file's position; -1 with the system's error when none could be written.
    virtual int64_t Write(std::intptr_t Handle, const void* Buffer, std::size_t Count);
    virtual std::intptr_t Duplicate(std::intptr_t Handle);
    virtual int Close(std::intptr_t Handle);
    virtual int Rename(const std::string& From, const std::string& To);
    virtual int Remove(const std::string& Path);
    // Closes Handle (unless kNoFile) and removes the unfinished temporary file
    // at Path, in the order the system needs: on POSIX removed while its lock
    // is still held, so no other save's clean-up meets it; on Windows closed
    // first, since a file open without sharing cannot be deleted.
    virtual void Discard(std::intptr_t Handle, const std::string& Path);
    // Makes the renames, creations and removals in Folder durable (fsync of
    // the folder). Some file systems refuse: -1 then, with the system's code.
    virtual int SyncFolder(const std::string& Folder);
    // The names in Folder (none when it cannot be read).
    virtual std::vector<std::string> Names(const std::string& Folder);
    // Removes the file at Path if it is a regular file of this user that no
    // open file holds locked (no running save uses it).
    virtual void RemoveIfUnused(const std::string& Path);
};

class TSafeFileStream : public THandleStream {
public:
    // Creates the temporary file (0600). A symbolic link at FileName is
    // followed: its target's content is replaced, the link stays. Failure,
    // also when an existing target may not be read and written by this user:
    // EFCreateError naming FileName.
    explicit TSafeFileStream(const std::string& FileName);
    ~TSafeFileStream() override;  // removes the temporary file unless committed

    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;

    // fsync, read back (see ReadFromDisk) and compare, close, rename over the
    // target, fsync the folder. Throws EWriteError "Stream write error" or
    // EFCreateError naming the target.
    void Commit();

    const char* ClassName() const override { return "TSafeFileStream"; }
    const std::string& FileName() const { return FFileName; }
    const std::string& TempName() const { return FTempName; }

private:
    // A running hash of the bytes written (safe_file_stream.cpp).
    class THash;

    void NameTemporaryFile();
    bool ReadsBackAsWritten();

    TSaveFileSystem& FFileSystem;
    std::string FFileName;    // as the caller named it (for messages)
    std::string FTargetName;  // with links resolved
    std::string FTempName;
    bool FCommitted = false;
    std::unique_ptr<THash> FWrittenHash;
    int64_t FWritten = 0;      // bytes written, front to back
    int64_t FWrittenBack = 0;  // bytes whose write to the disk was started
    bool FInOrder = true;      // false once a seek or a resize broke that order
};

// Removes from Folder the temporary files of any target that saves killed
// before their rename left behind, but none that a running save (of this or
// another process) still holds. A save clears its own target's when it
// commits; this serves at start-up, for file systems where every killed save
// leaves one.
void RemoveSaveLeftovers(const std::string& Folder);

}  // namespace kestrin
