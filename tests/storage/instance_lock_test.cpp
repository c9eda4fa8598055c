// The instance lock of a data folder: one holder at a time, across processes,
// released when the holder ends, however it ends.
#include "storage/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace kestrin::test {
namespace {

using test::Names;
using test::ScratchDir;

int Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(InstanceLock, OneHolderAtATimeInAFolderMadeOnTheFirstRun) {
    // The folder named with a separator at its end and without; the second
    // holder names it the other way.
    for (const bool endSeparator : {true, false}) {
        SCOPED_TRACE(endSeparator ? "with an end separator" : "without one");
        ScratchDir dir;
        const std::string folder = dir.File("a/lumetrica/kestrin");  // none of it exists yet
        const std::string named = endSeparator ? folder + "/" : folder;
        const std::string other = endSeparator ? folder : folder + "/";
        {
            TInstanceLock first(named);
            EXPECT_TRUE(first.Held());
            EXPECT_FALSE(first.HeldByAnother());
            // The folders are made owner-only; the folder itself is locked, and
            // the lock file that earlier builds locked, which is made owner-only.
            for (const char* made : {"a", "a/lumetrica", "a/lumetrica/kestrin"})
                EXPECT_EQ(Mode(dir.File(made)), 0700) << made;
            EXPECT_EQ(Names(folder), std::set<std::string>{LOCK_FILE_NAME});
            EXPECT_EQ(Mode(folder + "/" + LOCK_FILE_NAME), 0600);

            // A second open of the same folder, even in this process, is refused.
            TInstanceLock second(other);
            EXPECT_FALSE(second.Held());
            EXPECT_TRUE(second.HeldByAnother());
            EXPECT_FALSE(second.Unavailable());
        }
        // Released with its holder.
        TInstanceLock again(named);
        EXPECT_TRUE(again.Held());
    }
}

// A cleaning tool (or a user) that empties the data folder while Kestrin runs
// takes nothing from the holder: a second one is still refused.
TEST(InstanceLock, EmptyingTheFolderLetsNoSecondOneIn) {
    ScratchDir dir;
    TInstanceLock first(dir.Path());
    ASSERT_TRUE(first.Held());
    test::WriteFileBytes(dir.File(LOCK_FILE_NAME), "");  // as an earlier Kestrin left it
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) std::filesystem::remove(entry.path());
    TInstanceLock second(dir.Path());
    EXPECT_TRUE(second.HeldByAnother());
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{});
}

// Earlier builds of this version locked only kestrin.lock (flock): one that
// runs keeps this one out, and this one keeps such a build out.
TEST(InstanceLock, EarlierBuildsThatLockOnlyTheFileAreKeptOutAndKeepOut) {
    ScratchDir dir;
    const std::string lockFile = dir.File(LOCK_FILE_NAME);
    const auto earlierBuildLocks = [&] {
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        return std::pair{fd, locked};
    };
    {
        const auto [fd, locked] = earlierBuildLocks();
        ASSERT_TRUE(locked);
        TInstanceLock refused(dir.Path());
        EXPECT_FALSE(refused.Held());
        EXPECT_TRUE(refused.HeldByAnother());
        ::close(fd);
    }
    TInstanceLock held(dir.Path());
    ASSERT_TRUE(held.Held());
    const auto [fd, locked] = earlierBuildLocks();
    EXPECT_FALSE(locked);
    ::close(fd);
}

TEST(InstanceLock, AKilledHolderLocksNobodyOut) {
    ScratchDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        TInstanceLock lock(dir.Path());
        const char held = lock.Held() ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        for (;;) ::pause();  // until killed, lock still held
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, 'y');

    EXPECT_TRUE(TInstanceLock(dir.Path()).HeldByAnother());
    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(TInstanceLock(dir.Path()).Held());
}

TEST(InstanceLock, UnavailableWhereNoFileCanBeMade) {
    ScratchDir dir;
    test::WriteFileBytes(dir.File("file"), "x");
    TInstanceLock underAFile(dir.File("file/kestrin"));
    EXPECT_TRUE(underAFile.Unavailable());
    EXPECT_FALSE(underAFile.HeldByAnother());
}

// A data folder that the user made read-only still serves. Runs as nobody,
// since root may write any folder.
TEST(InstanceLock, AReadOnlyFolderStillLocks) {
    ScratchDir dir;
    if (test::RunningAsRoot()) {
        ASSERT_EQ(::chown(dir.Path().c_str(), 65534, 65534), 0);
    }
    test::ChildOptions asNobody;
    asNobody.DropPrivileges = true;
    const std::string result = test::RunInChild(asNobody, [&] {
        if (::chmod(dir.Path().c_str(), 0500) != 0) return std::string("chmod failed");
        TInstanceLock first(dir.Path());
        TInstanceLock second(dir.Path());
        return std::string(first.Held() ? "held" : "not held") + ", " +
               (second.HeldByAnother() ? "refused" : "not refused");
    });
    EXPECT_EQ(result, "held, refused");
}

}  // namespace
}  // namespace kestrin::test
