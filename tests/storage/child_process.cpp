/*
 * Forks; the child ignores SIGXFSZ, sets the optional limits, runs body, writes its string or the
 * caught exception's text into a pipe and leaves with _exit(0). The parent reads the pipe to its
 * end before waitpid, so output larger than the pipe's buffer cannot block the child, and a child
 * that did not exit with 0 fails the test.
 */
#include "tests/storage/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace kestrin::test {

namespace {
#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__; Clang reports the sanitizer through __has_feature.
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
}  // namespace

std::string RunInChild(const ChildLimits& limits, const std::function<std::string()>& body) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return "child failed";
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return "child failed";
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        // A write past the file size limit then fails with EFBIG instead of
        // killing the process.
        ::signal(SIGXFSZ, SIG_IGN);
        if (limits.FileSize) {
            // Soft and hard limit alike, so the body cannot raise it again.
            const rlimit limit{*limits.FileSize, *limits.FileSize};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // AddressSanitizer reserves terabytes of shadow memory at start-up, so
        // an address-space limit cannot work under it: there only the outcome
        // is checked.
        if (limits.AddressSpace && !kUnderAddressSanitizer) {
            const rlimit limit{*limits.AddressSpace, *limits.AddressSpace};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        std::string result;
        try {
            result = body();
        } catch (const std::exception& error) {
            result = std::string("exception: ") + error.what();
        } catch (...) {
            result = "exception: unknown";
        }
        const char* data = result.data();
        std::size_t left = result.size();
        // Partial writes are resumed; on a write error the loop stops and the parent gets a
        // shortened result.
        while (left > 0) {
            const ssize_t n = ::write(pipeEnds[1], data, left);
            if (n <= 0) break;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);  // no test framework clean-up in the child
    }

    ::close(pipeEnds[1]);
    // With the parent's write end closed above, read gives 0 once the child's copy closes at exit.
    std::string result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        // A read interrupted by a signal is retried; other errors end the loop as end of input
        // does.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal, the address-space limit included, lands here as well as one that
    // exited with another code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the child process did not end normally (status " << status << ")";
        return "child failed";
    }
    return result;
}

}  // namespace kestrin::test
