#include "storage/before_restore.h"

#include "platform/files.h"
#include "platform/system_error.h"
#include "storage/data_folder.h"
#include "streams/errors.h"
#include "streams/safe_file_stream.h"
#include "streams/stream.h"

namespace kestrin {

namespace {

// Writes a safe copy of Source to Target; Commit() puts it in place. The
// copy is refused unless every byte of Source was read. It is a file of
// Kestrin's own, with the mode it gives every file it creates (0600): a
// read-only source must not make a copy that later saves cannot move on.
struct TPendingCopy {
    TFileStream Source;
    TSafeFileStream Target;

    TPendingCopy(const std::string& SourceName, const std::string& TargetName)
        : Source(SourceName, TFileMode::fmOpenRead), Target(TargetName) {
        const int64_t copied = Target.CopyFrom(Source, 0);
        if (copied != Source.Size()) throw EReadError();
    }
    void Commit() { Target.Commit(); }
};

}  // namespace

std::string BeforeRestorePath(const std::string& ContentPath, int Age) {
    std::string path = ContentPath + ".before-restore";
    if (Age > 0) {
        path += '.';
        path += std::to_string(Age);
    }
    return path;
}

void KeepBeforeRestore(const std::string& ContentPath) {
    if (!FileExists(ContentPath)) return;
    // The new copy is read and written in full before the older ones move,
    // so that a copy that fails leaves them all where they were.
    TPendingCopy copy(ContentPath, BeforeRestorePath(ContentPath));
    // Through the saves' file system, as every rename of a save: each move
    // is durable before the next.
    TSaveFileSystem& fileSystem = TSaveFileSystem::Current();
    for (int age = kKeptCopies - 1; age > 0; --age) {
        const std::string older = BeforeRestorePath(ContentPath, age - 1);
        const std::string newer = BeforeRestorePath(ContentPath, age);
        if (!FileExists(older)) continue;
        if (fileSystem.Rename(older, newer) != 0)
            throw EFCreateError(newer, platform::ErrorText(platform::LastError()));
        fileSystem.SyncFolder(platform::FolderOf(newer));
    }
    copy.Commit();
}

void CopyFileSafely(const std::string& Source, const std::string& Target) { TPendingCopy(Source, Target).Commit(); }

}  // namespace kestrin
