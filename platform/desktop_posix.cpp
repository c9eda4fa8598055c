// The desktop on POSIX systems: a local socket that a second start reaches,
// and the clipboard mark of the free desktops. X11 and Wayland have no way to
// keep a window out of captures, and raising a window is the toolkit's work.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/desktop.h"
#include "platform/environment.h"

namespace kestrin::platform {

namespace {

constexpr char kRequest = 'F';
constexpr char kAnswer = 'K';
constexpr int kAnswerWaitMs = 2000;

// A folder (not a link to one) of this user that no one else may enter.
bool IsPrivateFolder(const std::string& Folder) {
    struct stat st {};
    return ::lstat(Folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

std::string OwnRuntimeFolder();
std::string DesktopRuntimeFolder();

// The socket in the desktop's runtime folder, or in one of our own where
// that folder's path is too long for a socket's name: either way both
// starts find the same path.
std::string SocketPath(const std::string& Key) {
    if (Key.empty()) return {};
    for (const char c : Key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
    const std::string name = "/kestrin-" + Key + ".socket";
    for (const std::string& folder : {DesktopRuntimeFolder(), OwnRuntimeFolder()})
        if (!folder.empty() && folder.size() + name.size() < sizeof(sockaddr_un{}.sun_path)) return folder + name;
    return {};
}

// The desktop's own per-user folder, where it is one as it should be.
std::string DesktopRuntimeFolder() {
    std::string runtime = GetEnv("XDG_RUNTIME_DIR");
    while (runtime.size() > 1 && runtime.back() == '/') runtime.pop_back();
    if (!runtime.empty() && runtime.front() == '/' && IsPrivateFolder(runtime)) return runtime;
    return {};
}

// One of our own. Someone else may have made it first: then it is not ours
// (owner or mode wrong) and is not used.
std::string OwnRuntimeFolder() {
    const std::string folder = "/tmp/kestrin-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return IsPrivateFolder(folder) ? folder : std::string();
}

sockaddr_un Address(const std::string& Path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, Path.c_str(), Path.size() + 1);
    return address;
}

}  // namespace

std::vector<TClipboardMark> SecretClipboardMarks() { return {{"x-kde-passwordManagerHint", "secret", false}}; }

bool KeepWindowOutOfCaptures(TWindowHandle) { return false; }

void BringWindowForward(TWindowHandle) {}

std::string PrivateRuntimeFolder() {
    const std::string runtime = DesktopRuntimeFolder();
    return runtime.empty() ? OwnRuntimeFolder() : runtime;
}

TComeForwardListener::TComeForwardListener(const std::string& Key) {
    const std::string path = SocketPath(Key);
    if (path.empty()) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // The caller holds the data folder's instance lock: a socket left at the
    // path is a dead Kestrin's.
    ::unlink(path.c_str());
    const sockaddr_un address = Address(path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    FHandle = fd;
    FPath = path;
}

TComeForwardListener::~TComeForwardListener() {
    if (!Listening()) return;
    ::close(static_cast<int>(FHandle));
    ::unlink(FPath.c_str());
}

bool TComeForwardListener::TakeRequests() noexcept {
    if (!Listening()) return false;
    bool asked = false;
    for (;;) {
        const int client = ::accept4(static_cast<int>(FHandle), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            return asked;  // EAGAIN: no one else waits
        }
        // The request is sent before the connection is made known to us, or
        // it comes within a moment; a client that sends nothing is dropped.
        pollfd wait{client, POLLIN, 0};
        char request = 0;
        if (::poll(&wait, 1, 100) == 1 && ::read(client, &request, 1) == 1 && request == kRequest) {
            asked = true;
            (void)!::send(client, &kAnswer, 1, MSG_NOSIGNAL);
        }
        ::close(client);
    }
}

bool AskRunningToComeForward(const std::string& Key) {
    const std::string path = SocketPath(Key);
    if (path.empty()) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_un address = Address(path);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, &kRequest, 1, MSG_NOSIGNAL) == 1) {
        pollfd wait{fd, POLLIN, 0};
        char answer = 0;
        answered = ::poll(&wait, 1, kAnswerWaitMs) == 1 && ::read(fd, &answer, 1) == 1 && answer == kAnswer;
    }
    ::close(fd);
    return answered;
}

}  // namespace kestrin::platform
