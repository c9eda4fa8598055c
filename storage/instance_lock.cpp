/*
 * Takes the lock of Folder at construction through the platform layer and holds it until
 * destruction, unless the folder cannot be made.
 */
#include "storage/instance_lock.h"

#include "platform/files.h"
#include "storage/data_folder.h"
#include "streams/errors.h"

namespace kestrin {

TInstanceLock::TInstanceLock(const std::string& Folder) {
    std::string path = Folder;
    if (!path.empty() && !platform::IsPathSeparator(path.back())) path += platform::PathSeparator();
    try {
        CreateFolderFor(path + LOCK_FILE_NAME);
    } catch (const EStreamError&) {
        // FHandle stays -1 and FHeldByAnother false, so Unavailable() reports true.
        return;  // unavailable
    }
    FHandle = platform::LockFolder(path, LOCK_FILE_NAME, FHeldByAnother, FCompanion);
}

TInstanceLock::~TInstanceLock() {
    // Closing the files releases the lock.
    platform::CloseFile(FCompanion);
    platform::CloseFile(FHandle);
}

}  // namespace kestrin
