#include "storage/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "crypto/errors.h"
#include "storage/data_folder.h"

namespace kestrin {

namespace {

int OpenLockFile(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EACCES) {
        // A lock file that may be read but not written still takes the lock.
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
    }
    return fd;
}

}  // namespace

TInstanceLock::TInstanceLock(const std::string& Folder) {
    std::string path = Folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += LOCK_FILE_NAME;
    try {
        CriarPastaDoArquivo(path);
    } catch (const EStreamError&) {
        return;  // unavailable
    }
    const int fd = OpenLockFile(path);
    if (fd < 0) return;

    // flock, not fcntl: its lock belongs to this open file, so a second
    // open in the same process is refused as well; close-on-exec keeps a
    // program started from here from holding it on.
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        FHeldByAnother = errno == EWOULDBLOCK;
        ::close(fd);
        return;
    }
    FHandle = fd;
}

TInstanceLock::~TInstanceLock() {
    if (FHandle >= 0) ::close(FHandle);  // closing the file releases the lock
}

}  // namespace kestrin
