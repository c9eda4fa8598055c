// The file-system operations of a save that only Linux has: unnamed
// temporary files (O_TMPFILE) named through /proc/self/fd, the early start of
// the write-back (sync_file_range), and the read-back round the page cache
// (O_DIRECT). Another POSIX system needs a file of its own for these five.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "streams/safe_file_stream.h"

namespace kestrin {

std::intptr_t TSaveFileSystem::CreateUnnamed(const std::string& Folder) {
    int fd;
    do {
        fd = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    // The owner's alone, whatever the umask.
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    // Held from before the file has a name. Where the file system has no
    // locks the save goes on; its file is then never taken for a leftover.
    ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

int TSaveFileSystem::NameUnnamed(std::intptr_t Handle, const std::string& Path) {
    const std::string self = "/proc/self/fd/" + std::to_string(Handle);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, Path.c_str(), AT_SYMLINK_FOLLOW);
}

void TSaveFileSystem::StartWriteBack(std::intptr_t Handle, int64_t Offset, int64_t Count) {
    ::sync_file_range(static_cast<int>(Handle), static_cast<off_t>(Offset), static_cast<off_t>(Count),
                      SYNC_FILE_RANGE_WRITE);
}

void TSaveFileSystem::ReadFromDisk(std::intptr_t Handle) {
    const int flags = ::fcntl(static_cast<int>(Handle), F_GETFL);
    if (flags >= 0 && ::fcntl(static_cast<int>(Handle), F_SETFL, flags | O_DIRECT) == 0) return;
    ::posix_fadvise(static_cast<int>(Handle), 0, 0, POSIX_FADV_DONTNEED);
}

int64_t TSaveFileSystem::ReadAt(std::intptr_t Handle, void* Buffer, std::size_t Count, int64_t Offset) {
    const auto read = [&] {
        ssize_t n;
        do {
            n = ::pread(static_cast<int>(Handle), Buffer, Count, static_cast<off_t>(Offset));
        } while (n < 0 && errno == EINTR);
        return n;
    };
    ssize_t n = read();
    if (n < 0 && errno == EINVAL) {
        // A file system that takes direct I/O but wants other alignments:
        // the cached pages are dropped and read the usual way instead.
        const int flags = ::fcntl(static_cast<int>(Handle), F_GETFL);
        if (flags < 0 || (flags & O_DIRECT) == 0 ||
            ::fcntl(static_cast<int>(Handle), F_SETFL, flags & ~O_DIRECT) != 0) {
            errno = EINVAL;
            return -1;
        }
        ::posix_fadvise(static_cast<int>(Handle), 0, 0, POSIX_FADV_DONTNEED);
        n = read();
    }
    return n;
}

}  // namespace kestrin
