// The file-system operations of a save on POSIX systems: the part that keeps
// to POSIX. What only Linux has is in save_file_system_linux.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/files.h"
#include "streams/safe_file_stream.h"

namespace kestrin {

namespace {

bool SameFile(std::intptr_t handle, const std::string& path) {
    struct stat open {
    }, named{};
    return ::fstat(static_cast<int>(handle), &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

bool TSaveFileSystem::ResolveTarget(const std::string& FileName, std::string& Target) {
    std::string path = FileName;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            break;  // nothing there yet: the file will be created
        }
        if (!S_ISLNK(st.st_mode)) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return false;
            }
            // Renaming over a device, pipe or socket would replace the node
            // itself: only regular files are replaced.
            if (!S_ISREG(st.st_mode)) {
                errno = EINVAL;
                return false;
            }
            break;
        }
        if (hops >= 40) {
            errno = ELOOP;
            return false;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) >= link.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        link.resize(static_cast<std::size_t>(n));
        path = (link.front() == '/') ? link : platform::FolderOf(path) + "/" + link;
    }

    const std::string name = platform::NameOf(path);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return false;
    }
    std::unique_ptr<char, decltype(&std::free)> folder(::realpath(platform::FolderOf(path).c_str(), nullptr),
                                                       &std::free);
    if (!folder) return false;
    const std::string folderText = folder.get();
    Target = (folderText == "/" ? std::string() : folderText) + "/" + name;
    return true;
}

int TSaveFileSystem::CheckReadWrite(const std::string& Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) return -1;
    // Root may write any file, but a file without a write permission bit was
    // made read-only on purpose and is not replaced, whoever saves.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        errno = EACCES;
        return -1;
    }
    return ::faccessat(AT_FDCWD, Path.c_str(), R_OK | W_OK, AT_EACCESS);
}

std::intptr_t TSaveFileSystem::CreateNamed(const std::string& Path) {
    const platform::TFileHandle fd = platform::CreateNewFile(Path);
    if (fd == platform::kNoFile) return platform::kNoFile;
    if ((::flock(static_cast<int>(fd), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || !SameFile(fd, Path)) {
        // Another save's clean-up took the file between its creation and
        // this lock, and removes it.
        ::close(static_cast<int>(fd));
        errno = EEXIST;
        return platform::kNoFile;
    }
    return fd;
}

std::intptr_t TSaveFileSystem::Duplicate(std::intptr_t Handle) {
    return ::fcntl(static_cast<int>(Handle), F_DUPFD_CLOEXEC, 0);
}

void TSaveFileSystem::Discard(std::intptr_t Handle, const std::string& Path) {
    Remove(Path);
    if (Handle != platform::kNoFile) Close(Handle);
}

std::vector<std::string> TSaveFileSystem::Names(const std::string& Folder) {
    std::vector<std::string> names;
    DIR* folder = ::opendir(Folder.c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = ::readdir(folder)) names.emplace_back(entry->d_name);
    ::closedir(folder);
    return names;
}

void TSaveFileSystem::RemoveIfUnused(const std::string& Path) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // The lock fails while the save that made the file still runs.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, Path))
        ::unlink(Path.c_str());
    ::close(fd);
}

}  // namespace kestrin
