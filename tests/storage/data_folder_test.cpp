/*
 * Checks how the Kestrin data folder is found from the environment and how the files and folders
 * under it are handled. ObterPastaLocalAppData picks the first usable variable in the order
 * LOCALAPPDATA, USERPROFILE, XDG_DATA_HOME, HOME. ObterCaminhoArquivoKestrin appends
 * lumetrica/kestrin/ and the file name to that folder. FileExists and CreateFolderFor are then
 * tried against real files, symlinks and umasks in a scratch directory.
 */
#include "storage/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ios>
#include <optional>
#include <string>

#include "storage/content_codec.h"
#include "streams/errors.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace kestrin::test {
namespace {

using test::FakeMemo;
using test::ScopedEnv;
using test::ScratchDir;
using test::ScriptedDialogs;

// std::nullopt leaves a variable unset and "" sets it empty; in every case both fall through to
// the next variable alike.
struct FolderCase {
    std::optional<std::string> LocalAppData, UserProfile, XdgDataHome, Home;
    std::string Expected;
};

TEST(DataFolder, FollowsTheEnvironmentInOrder) {
    // Each Expected ends in exactly one slash, however many the variable had. For example, {"",
    // "", "relative/data", "/h"} skips both empty variables and the relative XDG_DATA_HOME, so the
    // result is "/h" plus ".local/share/".
    const FolderCase cases[] = {
        {"/l/app", "/u", "/x", "/h", "/l/app/"},
        {"/l/app///", "/u", "/x", "/h", "/l/app/"},
        {"", "/u", "/x", "/h", "/u/AppData/Local/"},
        {std::nullopt, "/u/", "/x", "/h", "/u/AppData/Local/"},
        {"", "", "/x/data", "/h", "/x/data/"},
        {std::nullopt, std::nullopt, "/x/data//", "/h", "/x/data/"},
        {"", "", "", "/h", "/h/.local/share/"},
        {"", "", std::nullopt, "/h/", "/h/.local/share/"},
        // A relative XDG_DATA_HOME is not a valid setting and is ignored.
        {"", "", "relative/data", "/h", "/h/.local/share/"},
    };
    for (const auto& c : cases) {
        // All four variables are set for every case, so no case depends on what the shell or an
        // earlier case left behind.
        ScopedEnv local("LOCALAPPDATA", c.LocalAppData);
        ScopedEnv profile("USERPROFILE", c.UserProfile);
        ScopedEnv xdg("XDG_DATA_HOME", c.XdgDataHome);
        ScopedEnv home("HOME", c.Home);
        EXPECT_EQ(ObterPastaLocalAppData(), c.Expected) << "LOCALAPPDATA=" << c.LocalAppData.value_or("(unset)")
                                                        << " USERPROFILE=" << c.UserProfile.value_or("(unset)")
                                                        << " XDG_DATA_HOME=" << c.XdgDataHome.value_or("(unset)");
    }
}

TEST(DataFolder, FixedFilePathsSitInTheKestrinFolder) {
    ScopedEnv local("LOCALAPPDATA", "/l/app/");
    EXPECT_EQ(ObterCaminhoArquivoKestrin(ARQUIVO_SENHA), "/l/app/lumetrica/kestrin/senha_app.dat");
    EXPECT_EQ(ObterCaminhoArquivoKestrin(ARQUIVO_CONTEUDO), "/l/app/lumetrica/kestrin/contend.dat");

    // Formed anew at every call.
    ScopedEnv other("LOCALAPPDATA", "/other");
    EXPECT_EQ(ObterCaminhoArquivoKestrin(ARQUIVO_CONTEUDO), "/other/lumetrica/kestrin/contend.dat");
}

// FileExists follows symlinks and is true only when the final target is a regular file, so
// dangling links, folders and links to folders all count as absent.
TEST(DataFolder, FileExistsOnlyForRegularFiles) {
    ScratchDir dir;
    test::WriteFileBytes(dir.File("file"), "x");
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("file", dir.File("link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink("folder", dir.File("link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("nothing", dir.File("dangling").c_str()), 0);

    EXPECT_TRUE(FileExists(dir.File("file")));
    EXPECT_TRUE(FileExists(dir.File("link-to-file")));
    EXPECT_FALSE(FileExists(dir.File("folder")));
    EXPECT_FALSE(FileExists(dir.File("link-to-folder")));
    EXPECT_FALSE(FileExists(dir.File("dangling")));
    EXPECT_FALSE(FileExists(dir.File("missing")));
}

// Masking with 07777 keeps the permission bits and the setuid, setgid and sticky bits and drops
// the file-type bits. A failed stat records a failure and yields 0 from the zeroed struct.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets the process's umask until the end of the scope.
class ScopedUmask {
public:
    // umask returns the previous mask, which the destructor puts back; copying is deleted so that
    // restore happens only once.
    explicit ScopedUmask(mode_t mask) : FOld(::umask(mask)) {}
    ~ScopedUmask() { ::umask(FOld); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t FOld;
};

TEST(DataFolder, CreatesMissingFoldersForTheOwnerOnly) {
    // Whatever the umask gives or takes away, even the owner's write bit, the
    // folders created are 0700 and a save into them goes through.
    for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
        ScratchDir dir;
        // The chmod pins 0755 whatever umask the process started with, since ScopedUmask only
        // takes effect further down.
        ASSERT_EQ(::mkdir(dir.File("existing").c_str(), 0755), 0);
        ::chmod(dir.File("existing").c_str(), 0755);
        // The doubled slash must not add a folder or an error, and file.dat itself is left
        // uncreated.
        const std::string file = dir.File("existing/a//b/c/file.dat");
        ScopedUmask scopedMask(mask);
        CreateFolderFor(file);

        EXPECT_EQ(ModeOf(dir.File("existing")), 0755u) << "an existing folder keeps its permissions";
        EXPECT_EQ(ModeOf(dir.File("existing/a")), 0700u);
        EXPECT_EQ(ModeOf(dir.File("existing/a/b")), 0700u);
        EXPECT_EQ(ModeOf(dir.File("existing/a/b/c")), 0700u);
        EXPECT_FALSE(FileExists(file)) << "only folders are created";

        FakeMemo memo(u"saved");
        ScriptedDialogs dialogs;
        // With umask 0277, a plain mkdir would give 0500; this save succeeding shows the owner can
        // still write into the folders.
        EXPECT_EQ(EncriptarParaArquivo(memo, file, "pw", dialogs), TSaveResult::Written);
        EXPECT_TRUE(FileExists(file));

        // Again, with everything in place: nothing to do.
        EXPECT_NO_THROW(CreateFolderFor(file));
    }
}

TEST(DataFolder, AFileInTheWayIsACreateErrorForThePath) {
    ScratchDir dir;
    test::WriteFileBytes(dir.File("blocker"), "x");
    const std::string path = dir.File("blocker/kestrin/senha_app.dat");
    try {
        CreateFolderFor(path);
        FAIL() << "no error";
    } catch (const EFCreateError& error) {
        // The message names the full file path, not the blocking file, followed by the system's
        // text for a path component that is not a directory.
        EXPECT_EQ(std::string(error.what()), "Unable to create file \"" + path + "\": Not a directory");
    }
}

}  // namespace
}  // namespace kestrin::test
