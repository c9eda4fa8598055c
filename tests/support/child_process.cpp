/*
 * Runs a test body in a forked child and brings back its text. RunInChild opens a close-on-exec
 * pipe and forks; the child lets Prepare apply the ChildOptions, runs body, writes its result to
 * the pipe and leaves by _exit. The parent reads until end of file or the one-minute deadline,
 * then reaps the child and reports a hang, a signal or a nonzero exit instead of the text.
 * KilledInChild only forks and checks for the exit status 99 that die gives.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

namespace kestrin::test {

namespace {

constexpr int kHangMilliseconds = 60000;
constexpr uid_t kNobody = 65534;

// The address space in use now, from /proc/self/status (VmSize, in KiB).
std::size_t AddressSpaceInUse() {
    // Each pass reads one word; a line such as "VmSize: 204800 kB" gives 204800 * 1024 bytes, and
    // any other line is skipped to its end. Without a VmSize line the result is 0.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            std::size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// Sets up the child; returns an error text, empty when all went well.
std::string Prepare(const ChildOptions& options) {
    ::signal(SIGXFSZ, SIG_IGN);
    if (!options.OutputFile.empty()) {
        // Output buffered before the redirect is flushed first, so it goes to its old destination
        // and not into the file.
        std::fflush(nullptr);
        const int fd = ::open(options.OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) return "cannot redirect the output";
        ::close(fd);
    }
    if (options.DropPrivileges && RunningAsRoot()) {
        // Groups and gid are set before the uid, because once the uid is nobody the process can no
        // longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return std::string("cannot become nobody: ") + std::strerror(errno);
    }
    if (options.FileSize) {
        const rlimit limit{*options.FileSize, *options.FileSize};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "cannot limit the file size";
    }
    if (options.AddressSpaceHeadroom) {
        // The limit is counted from what the child already maps: 300 MiB in use plus a headroom of
        // 64 MiB gives a limit of 364 MiB.
        const rlim_t total = AddressSpaceInUse() + *options.AddressSpaceHeadroom;
        const rlimit limit{total, total};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return "cannot limit the address space";
    }
    return {};
}

// Retries after EINTR and carries on after a partial write; any other failure stops it silently,
// and the parent then sees a shorter result.
void WriteAll(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

bool RunningAsRoot() { return ::geteuid() == 0; }

bool KilledInChild(const std::function<void(const std::function<void()>& die)>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // die leaves with 99 at once, while a body that returns ends with 0, so the exit status
        // tells the two apart.
        body([] { ::_exit(99); });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 99;
}

std::string RunInChild(const ChildOptions& options, const std::function<std::string()>& body) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return "child ended: no pipe";
    // Flushed before the fork so the child does not write the parent's buffered output a second
    // time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return "child ended: no fork";
    if (child == 0) {
        ::close(ends[0]);
        std::string result = Prepare(options);
        if (result.empty()) {
            try {
                result = body();
            } catch (const std::exception& error) {
                result = std::string("exception: ") + error.what();
            } catch (...) {
                result = "exception: unknown";
            }
        } else {
            result = "child set-up failed: " + result;
        }
        std::fflush(nullptr);
        WriteAll(ends[1], result);
        ::_exit(0);  // no clean-up of the parent's objects in the child
    }

    ::close(ends[1]);
    std::string result;
    bool hung = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMilliseconds);
    // The parent has closed its write end, so read gives end of file once the child exits; poll
    // waits only for the time left, and a poll that times out goes back to the deadline check,
    // which marks the child hung.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            hung = true;
            break;
        }
        pollfd waiting{ends[0], POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    // The hung child is killed first, so the waitpid below does not block on it.
    if (hung) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (hung) return "child hung";
    if (WIFSIGNALED(status))
        return "child ended: signal " + std::to_string(WTERMSIG(status)) + " after \"" + result + "\"";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended: exit status " + std::to_string(WEXITSTATUS(status));
    return result;
}

}  // namespace kestrin::test
