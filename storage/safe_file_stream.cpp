#include "storage/safe_file_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "crypto/errors.h"

namespace kestrin {

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

std::string NameOf(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Where the bytes for FileName really go: symbolic links at the path (also
// one that points at a file not created yet) are followed, and the folder is
// made absolute. Returns false with errno set when that is not possible.
bool ResolveTarget(const std::string& fileName, std::string& target) {
    std::string path = fileName;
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
        path = (link.front() == '/') ? link : FolderOf(path) + "/" + link;
    }

    const std::string name = NameOf(path);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return false;
    }
    std::unique_ptr<char, decltype(&std::free)> folder(::realpath(FolderOf(path).c_str(), nullptr),
                                                       &std::free);
    if (!folder) return false;
    const std::string folderText = folder.get();
    target = (folderText == "/" ? std::string() : folderText) + "/" + name;
    return true;
}

// "<folder>/.<name>.XXXXXX": the temporary file's name beside its target.
std::string TempPattern(const std::string& target) {
    return FolderOf(target) + "/." + NameOf(target) + ".XXXXXX";
}

// Replaces the trailing XXXXXX of a pattern with random letters and digits.
void RandomiseSuffix(std::string& pattern) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const auto seed = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(::time(nullptr));
        for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    for (std::size_t i = 0; i < sizeof random; ++i)
        pattern[pattern.size() - 6 + i] = kChars[random[i] % (sizeof kChars - 1)];
}

// Removes temporary files of this target that earlier saves left behind when
// they were killed between naming their finished file and the rename. They
// hold only ciphertext, but should not pile up beside the target.
void RemoveLeftovers(const std::string& target) {
    std::string prefix = ".";
    prefix += NameOf(target);
    prefix += '.';
    DIR* folder = ::opendir(FolderOf(target).c_str());
    if (folder == nullptr) return;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const bool randomSuffix = std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                                              [](unsigned char c) { return std::isalnum(c) != 0; });
        struct stat st {};
        const std::string path = FolderOf(target) + "/" + name;
        if (randomSuffix && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(path.c_str());
    }
    ::closedir(folder);
}

}  // namespace

TSafeFileStream::TSafeFileStream(const std::string& FileName)
    : THandleStream(-1), FFileName(FileName) {
    if (!ResolveTarget(FileName, FTargetName)) throw EFCreateError(FileName, SystemErrorText(errno));

    // Preferably an unnamed file (O_TMPFILE) that gets a name only once it is
    // complete: a crash or a kill while writing leaves nothing behind.
    // Otherwise a fresh name each time (O_EXCL): a temporary file left by an
    // earlier crash never stands in the way, and nobody can plant one.
    std::string pattern;
    int fd;
    do {
        fd = ::open(FolderOf(FTargetName).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        pattern = TempPattern(FTargetName);
        do {
            fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) throw EFCreateError(FileName, SystemErrorText(errno));
    }
    // The owner's alone, whatever the umask.
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        if (!pattern.empty()) ::unlink(pattern.c_str());
        throw EFCreateError(FileName, SystemErrorText(error));
    }
    FHandle = fd;
    FTempName = pattern;  // empty while the file has no name
}

TSafeFileStream::~TSafeFileStream() {
    if (FHandle >= 0) ::close(FHandle);
    if (!FCommitted && !FTempName.empty()) ::unlink(FTempName.c_str());
}

void TSafeFileStream::Commit() {
    if (FCommitted) return;
    if (FHandle < 0) throw EWriteError();

    int result;
    do {
        result = ::fsync(FHandle);
    } while (result != 0 && errno == EINTR);
    if (result != 0) throw EWriteError();

    // An unnamed file gets its temporary name only now, complete and synced.
    if (FTempName.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(FHandle);
        for (int attempt = 0;; ++attempt) {
            std::string name = TempPattern(FTargetName);
            RandomiseSuffix(name);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                FTempName = name;
                break;
            }
            if (errno != EEXIST || attempt >= 100) throw EFCreateError(FFileName, SystemErrorText(errno));
        }
    }

    // A failed close can still report a lost write (e.g. on network file systems).
    result = ::close(FHandle);
    FHandle = -1;
    if (result != 0 && errno != EINTR) throw EWriteError();

    // The destructor removes the temporary file if this fails.
    if (::rename(FTempName.c_str(), FTargetName.c_str()) != 0)
        throw EFCreateError(FFileName, SystemErrorText(errno));
    FCommitted = true;

    // Make the rename itself durable. The new content is already in place, so
    // a folder that cannot be synced (some file systems refuse) is not
    // reported as a failed save.
    const int folder = ::open(FolderOf(FTargetName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        while (::fsync(folder) != 0 && errno == EINTR) {
        }
        ::close(folder);
    }
    RemoveLeftovers(FTargetName);
}

}  // namespace kestrin
