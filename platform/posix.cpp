// The platform interfaces on POSIX systems (Linux first).
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/files_testing.h"
#include "platform/memory.h"
#include "platform/system_error.h"

namespace kestrin::platform {

// ---- errors ----------------------------------------------------------------

TErrorCode LastError() noexcept { return static_cast<TErrorCode>(errno); }

std::string ErrorText(TErrorCode Code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in buffer; the
    // XSI one returns 0 and fills buffer.
    const auto result = strerror_r(static_cast<int>(Code), buffer, sizeof buffer);
    if constexpr (std::is_same_v<decltype(result), const int>) {
        return result == 0 ? std::string(buffer) : "Unknown error " + std::to_string(Code);
    } else {
        return result;
    }
}

void RecordError(TErrorCode Code) noexcept { errno = static_cast<int>(Code); }

TErrorCode ErrorNotFound() noexcept { return ENOENT; }
TErrorCode ErrorExists() noexcept { return EEXIST; }
TErrorCode ErrorInterrupted() noexcept { return EINTR; }
TErrorCode ErrorIsFolder() noexcept { return EISDIR; }
TErrorCode ErrorNotFolder() noexcept { return ENOTDIR; }
TErrorCode ErrorNotRegular() noexcept { return EINVAL; }

// ---- files -----------------------------------------------------------------

TFileHandle OpenFile(const std::string& Path, TOpenMode) {
    for (;;) {
        // POSIX has no share modes: other programs are not kept out.
        const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            errno = EISDIR;
            return kNoFile;
        }
        if (fd >= 0) return fd;
        if (errno != EINTR) return kNoFile;
    }
}

TFileHandle CreateNewFile(const std::string& Path) {
    int fd;
    do {
        fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(Path.c_str());
        errno = error;
        return kNoFile;
    }
    return fd >= 0 ? fd : kNoFile;
}

bool CloseFile(TFileHandle Handle) noexcept {
    if (Handle < 0) return true;
    // After EINTR the descriptor is closed all the same on Linux.
    return ::close(static_cast<int>(Handle)) == 0 || errno == EINTR;
}

std::int64_t ReadFile(TFileHandle Handle, void* Buffer, std::size_t Count) noexcept {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(Handle), Buffer, Count);
        if (n >= 0 || errno != EINTR) return n;
    }
}

std::int64_t WriteFile(TFileHandle Handle, const void* Buffer, std::size_t Count) noexcept {
    for (;;) {
        const ssize_t n = ::write(static_cast<int>(Handle), Buffer, Count);
        if (n >= 0 || errno != EINTR) return n;
    }
}

std::int64_t SeekFile(TFileHandle Handle, std::int64_t Offset, int Origin) noexcept {
    const int whence = Origin == 0 ? SEEK_SET : Origin == 1 ? SEEK_CUR : SEEK_END;
    return static_cast<std::int64_t>(::lseek(static_cast<int>(Handle), static_cast<off_t>(Offset), whence));
}

std::int64_t FileSize(TFileHandle Handle) noexcept {
    struct stat st {};
    if (::fstat(static_cast<int>(Handle), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool SetFileSize(TFileHandle Handle, std::int64_t Size) noexcept {
    return ::ftruncate(static_cast<int>(Handle), static_cast<off_t>(Size)) == 0;
}

bool FlushFile(TFileHandle Handle) noexcept {
    int result;
    do {
        result = ::fsync(static_cast<int>(Handle));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool IsFile(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RemoveFile(const std::string& Path) noexcept { return ::unlink(Path.c_str()) == 0; }

bool RenameFile(const std::string& From, const std::string& To) { return ::rename(From.c_str(), To.c_str()) == 0; }

bool SyncFolder(const std::string& Folder) noexcept {
    const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    errno = error;
    return result == 0;
}

// ---- for tests only (files_testing.h) ----------------------------------------

TFileHandle CreateOrTruncateFile(const std::string& Path) {
    for (;;) {
        // A file created here is the owner's alone, whatever the umask;
        // an existing file keeps its permissions and is cut to 0 bytes.
        int fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            return fd;
        }
        if (errno == EEXIST) fd = ::open(Path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EINTR) return kNoFile;
    }
}

// ---- one holder at a time --------------------------------------------------

namespace {

// flock, not fcntl: its lock belongs to this open file, so a second open in
// the same process is refused as well.
bool LockWithoutWaiting(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

TFileHandle LockFolder(const std::string& Folder, const std::string& LockFileName, bool& HeldByAnother,
                       TFileHandle& Companion) {
    HeldByAnother = false;
    Companion = kNoFile;
    // Close-on-exec keeps a program started from here from holding the locks on.
    const int fd = OpenRetrying(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return kNoFile;
    const auto refuse = [&](int file) {
        const int error = errno;
        HeldByAnother = error == EWOULDBLOCK;
        if (file >= 0) ::close(file);
        ::close(fd);
        errno = error;
        return kNoFile;
    };
    if (!LockWithoutWaiting(fd)) return refuse(-1);
    // The lock file of earlier builds, which locked only it: one that runs
    // holds it. Where it cannot be made or opened, no build can lock it, and
    // the folder's lock alone keeps the rest out.
    std::string path = Folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += LockFileName;
    int file = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (file < 0) file = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (file >= 0) {
        if (!LockWithoutWaiting(file)) {
            if (errno == EWOULDBLOCK) return refuse(file);
            ::close(file);  // a file system without locks: the folder's holds
            file = -1;
        }
    }
    Companion = file >= 0 ? file : kNoFile;
    return fd;
}

bool IsPathSeparator(char c) noexcept { return c == '/'; }
char PathSeparator() noexcept { return '/'; }

bool CreateFolders(const std::string& Folder) {
    // Walk the path from the top, creating what is missing.
    std::size_t end = 0;
    while (end != std::string::npos) {
        end = Folder.find('/', end + 1);
        const std::string part = Folder.substr(0, end);
        if (part.empty() || part.back() == '/') continue;  // repeated separators
        if (::mkdir(part.c_str(), 0700) == 0) {
            // The umask may have taken bits away; the folder is the owner's alone.
            ::chmod(part.c_str(), 0700);
            continue;
        }
        const int error = errno;
        struct stat st {};
        if (error == EEXIST && ::stat(part.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            errno = ENOTDIR;
            return false;
        }
        errno = error;
        return false;
    }
    return true;
}

// ---- environment -----------------------------------------------------------

std::string GetEnv(const char* Name) {
    const char* value = std::getenv(Name);
    return value != nullptr ? std::string(value) : std::string();
}

void SetEnv(const char* Name, const char* Value) {
    if (Value != nullptr)
        ::setenv(Name, Value, 1);
    else
        ::unsetenv(Name);
}

std::string HomeFolder() {
    std::string home = GetEnv("HOME");
    if (!home.empty()) return home;
    // Without HOME the path would start at the root of the file system: take
    // the account's home folder instead.
    if (const passwd* account = ::getpwuid(::getuid()); account != nullptr && account->pw_dir) return account->pw_dir;
    return home;
}

// ---- memory ----------------------------------------------------------------

void SecureZero(void* Data, std::size_t n) noexcept {
    if (Data == nullptr || n == 0) return;
    explicit_bzero(Data, n);
}

static std::size_t PageSize() noexcept {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

void AdviseHugePages(void* Data, std::size_t n) noexcept {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(Data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + n) & ~(kHugePage - 1);
    if (Data == nullptr || last <= first) return;
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)Data;
    (void)n;
#endif
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// From 1 MiB on, whole huge pages: one fault then stands for 512.
bool OnHugePages(std::size_t MinSize) noexcept { return MinSize >= kHugePage / 2; }

}  // namespace

std::size_t TSecretPages::SizeFor(std::size_t MinSize) noexcept {
    const std::size_t unit = OnHugePages(MinSize) ? kHugePage : PageSize();
    return (MinSize + unit - 1) / unit * unit;
}

TSecretPages::TSecretPages(std::size_t MinSize) {
    const std::size_t size = SizeFor(MinSize);
    // Huge pages start on a huge-page boundary: mapped with room to spare
    // and trimmed.
    const std::size_t slack = OnHugePages(MinSize) ? kHugePage : 0;
    void* mapped = ::mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<uint8_t*>(mapped);
    if (slack > 0) {
        auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) &
                                                   ~std::uintptr_t{kHugePage - 1});
        if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
        const std::size_t tail = slack - static_cast<std::size_t>(aligned - start);
        if (tail > 0) ::munmap(aligned + size, tail);
        start = aligned;
    }
    AdviseHugePages(start, size);
#if defined(MADV_DONTDUMP)
    ::madvise(start, size, MADV_DONTDUMP);
#endif
    // Kept out of swap as far as RLIMIT_MEMLOCK allows; beyond it the pages
    // are ordinary ones. Locking faults the pages in, which only pays for a
    // buffer about to be filled, as these are.
    ::mlock(start, size);
    FData = start;
    FSize = size;
}

void TSecretPages::Release() noexcept {
    if (FData == nullptr) return;
    SecureZero(FData, FSize);
    ::munlock(FData, FSize);
    ::munmap(FData, FSize);
    FData = nullptr;
    FSize = 0;
}

void HardenProcess() noexcept {
    // No core file: a crash would otherwise write the password and the text
    // to disk. Also makes /proc/<pid>/mem unreadable to other processes of
    // the same user that are not its parent tracer.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace kestrin::platform
