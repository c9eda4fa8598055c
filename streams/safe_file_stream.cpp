#include "streams/safe_file_stream.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>

#include "platform/files.h"
#include "platform/memory.h"
#include "platform/system_error.h"
#include "streams/errors.h"
#include "streams/safe_file_stream_testing.h"
#include "streams/xxh3_kernels.h"

namespace kestrin {

namespace {

std::string LastErrorText() { return SystemErrorText(platform::LastError()); }

}  // namespace

// ---- the file system in use -------------------------------------------------------

namespace {
TSaveFileSystem* gFileSystem = nullptr;  // nullptr: the real one
}  // namespace

TSaveFileSystem& TSaveFileSystem::Current() {
    static TSaveFileSystem real;
    return gFileSystem != nullptr ? *gFileSystem : real;
}

TSaveFileSystem* UseSaveFileSystem(TSaveFileSystem* FileSystem) {
    TSaveFileSystem* previous = &TSaveFileSystem::Current();
    gFileSystem = FileSystem;
    return previous;
}

// The calls that are the platform's own, the same on every system; the rest
// are in save_file_system_posix.cpp (with save_file_system_linux.cpp) and
// save_file_system_win32.cpp.

int64_t TSaveFileSystem::Read(std::intptr_t Handle, void* Buffer, std::size_t Count) {
    return platform::ReadFile(Handle, Buffer, Count);
}

int64_t TSaveFileSystem::Write(std::intptr_t Handle, const void* Buffer, std::size_t Count) {
    return platform::WriteFile(Handle, Buffer, Count);
}

int TSaveFileSystem::Sync(std::intptr_t Handle) { return platform::FlushFile(Handle) ? 0 : -1; }

int TSaveFileSystem::Close(std::intptr_t Handle) { return platform::CloseFile(Handle) ? 0 : -1; }

int TSaveFileSystem::Rename(const std::string& From, const std::string& To) {
    return platform::RenameFile(From, To) ? 0 : -1;
}

int TSaveFileSystem::Remove(const std::string& Path) { return platform::RemoveFile(Path) ? 0 : -1; }

int TSaveFileSystem::SyncFolder(const std::string& Folder) { return platform::SyncFolder(Folder) ? 0 : -1; }

// ---- the save ---------------------------------------------------------------------

namespace {

// Temporary files are "<folder>/.<name>.kestrin-save-XXXXXX": the marker
// tells them from any file a user keeps beside the target, such as
// ".notes.backup", and only such files are ever removed as leftovers.
constexpr char kMarker[] = ".kestrin-save-";
constexpr std::size_t kRandomLetters = 6;
// Bytes per read when a finished file is read back (4 MiB:
// larger reads were no faster here, and take more memory), and the
// alignment direct reads need; bytes per read when one is copied.
constexpr std::size_t kReadBackRun = std::size_t{4} << 20;
constexpr std::size_t kDiskAlignment = 4096;
constexpr std::size_t kCopyRun = std::size_t{1} << 20;
// Bytes written after which their way to the disk is started.
constexpr int64_t kWriteBackRun = int64_t{8} << 20;

std::string TemporaryPrefix(const std::string& target) {
    return platform::FolderOf(target) + platform::PathSeparator() + "." + platform::NameOf(target) + kMarker;
}

std::string TemporaryName(const std::string& target) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string name = TemporaryPrefix(target);
    for (std::size_t i = 0; i < kRandomLetters; ++i) name += kChars[random() % (sizeof kChars - 1)];
    return name;
}

// A new named temporary file for target; its name goes to name.
std::intptr_t CreateNamedTemporary(TSaveFileSystem& fileSystem, const std::string& target, const std::string& fileName,
                                   std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = TemporaryName(target);
        const std::intptr_t handle = fileSystem.CreateNamed(name);
        if (handle != platform::kNoFile) return handle;
        if (platform::LastError() != platform::ErrorExists() || attempt >= 100)
            throw EFCreateError(fileName, LastErrorText());
    }
}

// Whether name ends in the random letters of a temporary file's name.
bool EndsInRandomLetters(const std::string& name) {
    return name.size() >= kRandomLetters && std::all_of(name.end() - static_cast<long>(kRandomLetters), name.end(),
                                                        [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::string InFolder(const std::string& folder, const std::string& name) {
    if (!folder.empty() && platform::IsPathSeparator(folder.back())) return folder + name;
    return folder + platform::PathSeparator() + name;
}

// Removes temporary files of this target that earlier saves left behind when
// they were killed between naming their finished file and the rename, but
// none that a running save (of this or another process) still holds.
void RemoveLeftovers(TSaveFileSystem& fileSystem, const std::string& target) {
    std::string prefix = ".";
    prefix += platform::NameOf(target);
    prefix += kMarker;
    for (const std::string& name : fileSystem.Names(platform::FolderOf(target))) {
        if (name.size() == prefix.size() + kRandomLetters && name.compare(0, prefix.size(), prefix) == 0 &&
            EndsInRandomLetters(name))
            fileSystem.RemoveIfUnused(InFolder(platform::FolderOf(target), name));
    }
}

}  // namespace

// XXH3, 64 bits, on the processor's widest kernel: not cryptographic, it
// tells a file that changed on its way to the disk from the one written.
class TSafeFileStream::THash {
public:
    THash() { XXH3_64bits_reset(&FState); }
    void Add(const void* Bytes, std::size_t Count) {
        xxh3_kernels::Update(xxh3_kernels::BestXxh3Kernel(), FState, Bytes, Count);
    }
    uint64_t Value() const { return XXH3_64bits_digest(&FState); }

private:
    XXH3_state_t FState;
};

TSafeFileStream::TSafeFileStream(const std::string& FileName)
    : THandleStream(-1),
      FFileSystem(TSaveFileSystem::Current()),
      FFileName(FileName),
      FWrittenHash(std::make_unique<THash>()) {
    if (!FFileSystem.ResolveTarget(FileName, FTargetName)) throw EFCreateError(FileName, LastErrorText());
    // A file this user may not rewrite in place (read-only, another owner's)
    // is not replaced either: the rename would get round its protection.
    if (FFileSystem.CheckReadWrite(FTargetName) != 0 && platform::LastError() != platform::ErrorNotFound())
        throw EFCreateError(FileName, LastErrorText());

    // Preferably an unnamed file (O_TMPFILE) that gets a name only once it is
    // complete: a crash or a kill while writing leaves nothing behind.
    // Otherwise a fresh name each time (O_EXCL): a temporary file left by an
    // earlier crash never stands in the way, and nobody can plant one.
    FHandle = FFileSystem.CreateUnnamed(platform::FolderOf(FTargetName));
    if (FHandle == platform::kNoFile) FHandle = CreateNamedTemporary(FFileSystem, FTargetName, FileName, FTempName);
}

TSafeFileStream::~TSafeFileStream() {
    if (!FCommitted && !FTempName.empty())
        FFileSystem.Discard(FHandle, FTempName);
    else if (FHandle != platform::kNoFile)
        FFileSystem.Close(FHandle);
}

int32_t TSafeFileStream::Write(const void* Buffer, int32_t Count) {
    const int32_t done = THandleStream::Write(Buffer, Count);
    if (done > 0) {
        FWrittenHash->Add(Buffer, static_cast<std::size_t>(done));
        FWritten += done;
        if (FInOrder && FWritten - FWrittenBack >= kWriteBackRun) {
            FFileSystem.StartWriteBack(FHandle, FWrittenBack, FWritten - FWrittenBack);
            FWrittenBack = FWritten;
        }
    }
    return done;
}

int64_t TSafeFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    const int64_t at = THandleStream::Seek(Offset, Origin);
    if (at != FWritten) FInOrder = false;
    return at;
}

void TSafeFileStream::SetSize(int64_t NewSize) {
    if (NewSize != FWritten) FInOrder = false;
    THandleStream::SetSize(NewSize);
}

// Without /proc the unnamed file cannot be given a name: its bytes then go
// to a named temporary file, as where unnamed files do not exist.
void TSafeFileStream::NameTemporaryFile() {
    for (int attempt = 0;; ++attempt) {
        const std::string name = TemporaryName(FTargetName);
        if (FFileSystem.NameUnnamed(FHandle, name) == 0) {
            FTempName = name;
            return;
        }
        const platform::TErrorCode error = platform::LastError();
        if (error == platform::ErrorNotFound()) break;
        if (error != platform::ErrorExists() || attempt >= 100) throw EFCreateError(FFileName, LastErrorText());
    }

    std::string name;
    const std::intptr_t named = CreateNamedTemporary(FFileSystem, FTargetName, FFileName, name);
    const std::intptr_t unnamed = FHandle;
    FHandle = named;  // from here on the destructor removes the named file
    FTempName = name;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyRun]);
    bool copied = false;
    try {
        for (int64_t at = 0;;) {
            const int64_t n = FFileSystem.ReadAt(unnamed, buffer.get(), kCopyRun, at);
            if (n <= 0) {
                copied = n == 0;
                break;
            }
            if (THandleStream::Write(buffer.get(), static_cast<int32_t>(n)) != n) break;
            at += n;
        }
    } catch (...) {
        FFileSystem.Close(unnamed);  // a refused write: the unnamed file goes too
        throw;
    }
    FFileSystem.Close(unnamed);
    if (!copied) throw EWriteError();
    if (FFileSystem.Sync(FHandle) != 0) throw EWriteError(LastErrorText());
}

// Reads the finished file back (from the disk, round the page cache, where
// the file system allows: TSaveFileSystem::ReadFromDisk) and compares it with what was written, so that a disk or file
// system that lost or changed bytes is caught before the file replaces the only good copy.
bool TSafeFileStream::ReadsBackAsWritten() {
    // No more room than the file needs (a master password file is 8 or 16 bytes).
    const std::size_t run =
        FInOrder
            ? std::clamp((static_cast<std::size_t>(FWritten) + kDiskAlignment - 1) / kDiskAlignment * kDiskAlignment,
                         kDiskAlignment, kReadBackRun)
            : kReadBackRun;
    // Whole pages of their own, so aligned for direct reads, and faulted in
    // huge pages where it is large.
    platform::TSecretPages buffer(run);
    const auto readAll = [&](THash& hash, int64_t& size) {
        for (size = 0;;) {
            const int64_t n = FFileSystem.ReadAt(FHandle, buffer.Data(), run, size);
            if (n <= 0) return n == 0;
            hash.Add(buffer.Data(), static_cast<std::size_t>(n));
            size += n;
        }
    };
    uint64_t expected = 0;
    int64_t expectedSize = 0;
    if (FInOrder) {
        expected = FWrittenHash->Value();
        expectedSize = FWritten;
    } else {  // written out of order: the cache holds what was written
        const auto written = std::make_unique<THash>();
        if (!readAll(*written, expectedSize)) return false;
        expected = written->Value();
    }
    FFileSystem.ReadFromDisk(FHandle);
    const auto found = std::make_unique<THash>();
    int64_t foundSize = 0;
    return readAll(*found, foundSize) && foundSize == expectedSize && found->Value() == expected;
}

void TSafeFileStream::Commit() {
    if (FCommitted) return;
    if (FHandle == platform::kNoFile) throw EWriteError();
    if (FFileSystem.Sync(FHandle) != 0) throw EWriteError(LastErrorText());
    // An unnamed file gets its temporary name only now, complete and synced.
    if (FTempName.empty()) NameTemporaryFile();
    if (!ReadsBackAsWritten()) throw EWriteError();

    // The temporary file's lock keeps other saves' clean-up away from it up
    // to the rename: a second handle holds it while the first is closed.
    const std::intptr_t holder = FFileSystem.Duplicate(FHandle);
    const auto release = [&] {
        if (holder != platform::kNoFile) FFileSystem.Close(holder);
    };
    // A failed close can still report a lost write (e.g. on network file systems).
    const int closed = FFileSystem.Close(FHandle);
    const platform::TErrorCode closeError = platform::LastError();
    FHandle = platform::kNoFile;
    if (closed != 0 && closeError != platform::ErrorInterrupted()) {
        FFileSystem.Remove(FTempName);
        FTempName.clear();
        release();
        throw EWriteError(SystemErrorText(closeError));
    }

    if (FFileSystem.Rename(FTempName, FTargetName) != 0) {
        const std::string text = LastErrorText();
        FFileSystem.Remove(FTempName);
        FTempName.clear();
        release();
        throw EFCreateError(FFileName, text);
    }
    FCommitted = true;
    release();

    // Make the rename itself durable and clear old leftovers. The new content
    // is already in place, so nothing from here on is reported as a failed
    // save: not a folder that cannot be synced (some file systems refuse),
    // nor a clean-up that fails.
    try {
        FFileSystem.SyncFolder(platform::FolderOf(FTargetName));
        RemoveLeftovers(FFileSystem, FTargetName);
    } catch (...) {
    }
}

void RemoveSaveLeftovers(const std::string& Folder) {
    TSaveFileSystem& fileSystem = TSaveFileSystem::Current();
    const std::size_t markerSize = sizeof kMarker - 1;
    for (const std::string& name : fileSystem.Names(Folder)) {
        // ".<target>" + marker + letters, for a target name of one character or more.
        if (name.size() < 2 + markerSize + kRandomLetters || name[0] != '.' ||
            name.compare(name.size() - kRandomLetters - markerSize, markerSize, kMarker) != 0 ||
            !EndsInRandomLetters(name))
            continue;
        fileSystem.RemoveIfUnused(InFolder(Folder, name));
    }
}

}  // namespace kestrin
