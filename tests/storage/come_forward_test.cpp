// A second start's request that the running Kestrin come forward: it reaches
// the listener of its own data folder only, each request is answered once,
// and on POSIX the socket sits where only the user may go.
#include "platform/desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#endif

#include "tests/support/scratch_dir.h"

namespace kestrin::test {
namespace {

using namespace std::chrono_literals;

// Asks on another thread while this one takes requests, as the running
// program's event loop does; returns the asker's answer and whether a
// request was taken.
std::pair<bool, bool> AskWhileListening(platform::TComeForwardListener& Listener, const std::string& Key) {
    auto asked = std::async(std::launch::async, [&] { return platform::AskRunningToComeForward(Key); });
    bool taken = false;
    while (asked.wait_for(10ms) != std::future_status::ready) taken = Listener.TakeRequests() || taken;
    taken = Listener.TakeRequests() || taken;
    return {asked.get(), taken};
}

TEST(ComeForward, ASecondStartReachesTheListenerOfItsDataFolderOnly) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    const std::string otherKey = "fedcba9876543210fedcba9876543210";
    EXPECT_FALSE(platform::AskRunningToComeForward(key)) << "no Kestrin runs yet";
    {
        platform::TComeForwardListener listener(key);
        ASSERT_TRUE(listener.Listening());
        EXPECT_FALSE(listener.TakeRequests());
        EXPECT_EQ(AskWhileListening(listener, key), std::make_pair(true, true));
        // Taken once: nothing more is pending.
        EXPECT_FALSE(listener.TakeRequests());
        EXPECT_EQ(AskWhileListening(listener, otherKey), std::make_pair(false, false));
        EXPECT_EQ(AskWhileListening(listener, key), std::make_pair(true, true)) << "every request is answered";
    }
    EXPECT_FALSE(platform::AskRunningToComeForward(key)) << "the listener is gone";
}

TEST(ComeForward, AKeyThatIsNoPlainNameReachesNothing) {
    for (const std::string key : {"", "../x", "a/b", "a\\b", "a b"}) {
        platform::TComeForwardListener listener(key);
        EXPECT_FALSE(listener.Listening()) << key;
        EXPECT_FALSE(platform::AskRunningToComeForward(key)) << key;
    }
}

#ifndef _WIN32

int Mode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// $XDG_RUNTIME_DIR is used only where it is a folder of the user's that no
// one else may enter; else a folder of our own, made 0700.
TEST(ComeForward, TheSocketGoesWhereOnlyTheUserMayGo) {
    ScratchDir scratch;
    const std::string runtime = scratch.File("runtime");
    std::filesystem::create_directory(runtime);
    for (const int mode : {0700, 0750, 0755, 0777}) {
        ::chmod(runtime.c_str(), static_cast<mode_t>(mode));
        ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
        const std::string folder = platform::PrivateRuntimeFolder();
        ASSERT_FALSE(folder.empty()) << std::oct << mode;
        if (mode == 0700) {
            EXPECT_EQ(folder, runtime);
        } else {
            EXPECT_NE(folder, runtime) << std::oct << mode;
            EXPECT_EQ(Mode(folder), 0700) << folder;
        }
    }
    // A link to a private folder is not one.
    ::chmod(runtime.c_str(), 0700);
    const std::string link = scratch.File("link");
    std::filesystem::create_directory_symlink(runtime, link);
    ScopedEnv xdg("XDG_RUNTIME_DIR", link);
    EXPECT_NE(platform::PrivateRuntimeFolder(), link);
}

// A runtime folder whose path is too long for a socket's name (a deep
// folder of a test run, say): the request goes through a folder of our own.
TEST(ComeForward, ARuntimeFolderTooDeepForASocketStillCarriesTheRequest) {
    ScratchDir scratch;
    const std::string runtime = scratch.File(std::string(120, 'd'));
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
    const std::string key = "0123456789abcdef0123456789abcdef";
    platform::TComeForwardListener listener(key);
    ASSERT_TRUE(listener.Listening());
    EXPECT_EQ(AskWhileListening(listener, key), std::make_pair(true, true));
}

// What a Kestrin that was killed left at the socket's path does not keep the
// next one from listening.
TEST(ComeForward, ALeftoverAtTheSocketsPathIsReplaced) {
    ScratchDir scratch;
    const std::string runtime = scratch.File("runtime");
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
    const std::string key = "00112233445566778899aabbccddeeff";
    WriteFileBytes(runtime + "/kestrin-" + key + ".socket", "left over");
    platform::TComeForwardListener listener(key);
    ASSERT_TRUE(listener.Listening());
    EXPECT_EQ(AskWhileListening(listener, key), std::make_pair(true, true));
}

#endif

}  // namespace
}  // namespace kestrin::test
