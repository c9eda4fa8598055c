#include "storage/instance_lock.h"

#include "platform/files.h"
#include "storage/data_folder.h"
#include "streams/errors.h"

namespace kestrin {

TInstanceLock::TInstanceLock(const std::string& Folder) {
    std::string path = Folder;
    if (!path.empty() && !platform::IsPathSeparator(path.back())) path += platform::PathSeparator();
    path += LOCK_FILE_NAME;
    try {
        CreateFolderFor(path);
    } catch (const EStreamError&) {
        return;  // unavailable
    }
    FHandle = platform::LockFile(path, FHeldByAnother);
}

TInstanceLock::~TInstanceLock() {
    platform::CloseFile(FHandle);  // closing the file releases the lock
}

}  // namespace kestrin
