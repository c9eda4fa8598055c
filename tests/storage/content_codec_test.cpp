// Saving and opening content files: the stored format, interoperability
// with an independent Blowfish, round trips, refusals and failed saves.
#include "storage/content_codec.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system_error.h"
#include "storage/content_codec_testing.h"
#include "streams/errors.h"
#include "streams/stream.h"
#include "tests/reference/blowfish_reference.h"
#ifndef _WIN32
#include "tests/support/child_process.h"
#endif
#include "tests/support/fake_memo.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/text_kernel_param.h"

namespace kestrin::test {
namespace {

using test::FakeMemo;
using test::FaultyFileSystem;
using test::Names;
using test::ReadFileBytes;
using test::ReferenceDecrypt;
using test::ReferenceEncrypt;
using test::ScratchDir;
using test::ScriptedDialogs;
using test::WriteFileBytes;

const std::string kPassword = "correct horse";
const std::string kSaved = "Arquivo encriptado e salvo com sucesso!";

// What the editor holds after a file of the text was saved and opened again:
// the last line always ends with a line break.
std::u16string AfterRoundTrip(const std::u16string& text) {
    if (text.empty() || text.back() == u'\n') return text;
    return text + u'\n';
}

std::u16string Repeated(const std::u16string& piece, std::size_t times) {
    std::u16string text;
    text.reserve(piece.size() * times);
    for (std::size_t k = 0; k < times; ++k) text += piece;
    return text;
}

struct FormatCase {
    const char* What;
    std::u16string Text;
    std::string Plaintext;
    std::size_t FileSize;
};

const FormatCase kFormatCases[] = {
    {"empty", u"", "", 0},
    {"abc", u"abc", "abc\r\n", 8},
    {"abc and a break", u"abc\n", "abc\r\n", 8},
    {"one break", u"\n", "\r\n", 8},
    {"two breaks", u"\n\n", "\r\n\r\n", 8},
    {"a, empty line, b", u"a\n\nb", "a\r\n\r\nb\r\n", 8},
    {"abcdef", u"abcdef", "abcdef\r\n", 8},
    {"abcdefg", u"abcdefg", "abcdefg\r\n", 16},
    {"e acute", u"é", "\xC3\xA9\r\n", 8},
};

// The format and the round trips run on every text kernel.
class ContentFileFormat : public test::OnEachTextKernel {};
KESTRIN_ON_EACH_TEXT_KERNEL(ContentFileFormat);
class ContentFileRoundTrip : public test::OnEachTextKernel {};
KESTRIN_ON_EACH_TEXT_KERNEL(ContentFileRoundTrip);

TEST_P(ContentFileFormat, SavedFilesAreByteExact) {
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    for (const auto& c : kFormatCases) {
        FakeMemo memo(c.Text);
        ScriptedDialogs dialogs;
        EXPECT_EQ(EncriptarParaArquivo(memo, path, kPassword, dialogs, Kernel()), TSaveResult::Written);
        EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{kSaved}) << c.What;

        const std::string file = ReadFileBytes(path);
        EXPECT_EQ(file.size(), c.FileSize) << c.What;
        std::string expected = c.Plaintext;
        expected.resize(c.FileSize, '\0');  // the zero fill of the last block
        EXPECT_EQ(ReferenceDecrypt(kPassword, file), expected) << c.What;
        EXPECT_EQ(SerialiseText(memo, Kernel()), c.Plaintext) << c.What;
    }
}

TEST_P(ContentFileFormat, FilesMadeElsewhereOpen) {
    struct Case {
        std::string Plaintext;
        std::u16string Text;
    };
    const Case cases[] = {
        {"abc\r\n", u"abc\n"},
        {"a\r\n\r\nb\r\n", u"a\n\nb\n"},
        {"line one\r\nline two\r\n", u"line one\nline two\n"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n", u"é€😀\n"},
        {"no final break", u"no final break"},
    };
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    for (const auto& c : cases) {
        WriteFileBytes(path, ReferenceEncrypt(kPassword, c.Plaintext));
        FakeMemo memo(u"before");
        ScriptedDialogs dialogs;
        DecriptarDeArquivo(memo, path, kPassword, dialogs, Kernel());
        EXPECT_EQ(memo.Text, c.Text) << c.Plaintext;
        EXPECT_EQ(memo.ChangeEvents, 1);
        EXPECT_TRUE(dialogs.Calls.empty());
    }
}

TEST_P(ContentFileFormat, OnlyTheFirst56BytesOfThePasswordCount) {
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    const std::string password = std::string(55, 'p') + "\xC3\xA9";  // 56th byte starts a character
    FakeMemo memo(u"shared");
    ScriptedDialogs dialogs;
    EncriptarParaArquivo(memo, path, password + "tail", dialogs, Kernel());
    EXPECT_EQ(ReferenceDecrypt(std::string(55, 'p') + "\xC3", ReadFileBytes(path)), std::string("shared\r\n", 8));

    FakeMemo opened;
    DecriptarDeArquivo(opened, path, std::string(55, 'p') + "\xC3\xA8 other tail", dialogs, Kernel());
    EXPECT_EQ(opened.Text, u"shared\n");
}

TEST_P(ContentFileRoundTrip, TextComesBackWithItsLastLineEnded) {
    const std::u16string texts[] = {
        u"",
        u"plain",
        u"tab\there\n\tindented\n",
        u"non\u00A0breaking\u00A0spaces",
        u"combining e\u0301 and a\u0308\u0323",
        u"שלום עולם\nمرحبا بالعالم\n",
        u"emoji 😀👍🏽 and clef 𝄞 outside the BMP",
        u"\n\nempty lines\n\n\nbetween\n\n",
        u"private use \uE000 and \uFFFD and \uFFFF",
        std::u16string(100000, u'x') + u"é" + std::u16string(70000, u'y'),
        // Too long for the save buffer's worst case of three bytes a unit, so
        // the line is measured first: each pair is four bytes.
        Repeated(u"😀", 700000),
    };
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    for (const auto& text : texts) {
        FakeMemo memo(text);
        ScriptedDialogs dialogs;
        EncriptarParaArquivo(memo, path, kPassword, dialogs, Kernel());
        FakeMemo opened;
        DecriptarDeArquivo(opened, path, kPassword, dialogs, Kernel());
        EXPECT_EQ(opened.Text, AfterRoundTrip(text)) << text.size();
        EXPECT_EQ(opened.ChangeEvents, text.empty() ? 0 : 1);
        EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{kSaved});
    }
}

TEST_P(ContentFileRoundTrip, RandomTexts) {
    // Pieces of text that survive a round trip; CR, U+0000, lone surrogates
    // and a leading U+FEFF have rules of their own and are tested elsewhere.
    const std::u16string pieces[] = {
        u"a",      u"Z",          u"0",          u" ",       u"\t",
        u"\n",     u"\n\n",       u"~",          u"é",       u"ß",
        u"\u07FF", u"\u0800",     u"€",          u"中文",    u"\uFFFD",
        u"😀",      u"\U0010FFFF", u"\U00010000", u"a\u0301", u"the quick brown fox jumps over the lazy dog",
    };
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 120);
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    for (int round = 0; round < 150; ++round) {
        std::u16string text;
        for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
        FakeMemo memo(text);
        ScriptedDialogs dialogs;
        EncriptarParaArquivo(memo, path, kPassword, dialogs, Kernel());
        FakeMemo opened(u"something else");
        DecriptarDeArquivo(opened, path, kPassword, dialogs, Kernel());
        ASSERT_EQ(opened.Text, AfterRoundTrip(text)) << "round " << round;
        ASSERT_EQ(opened.ChangeEvents, 1);
    }
}

TEST_P(ContentFileRoundTrip, LinesLongerThanTheSaveBuffer) {
    // The save serialises through a buffer of its own, which starts small
    // and grows; lines far longer than it at first, one whose worst-case
    // length exceeds its largest size (so it is measured first), short and
    // long lines in turn, come back whole.
    const std::u16string text = std::u16string(100000, u'é') + u"\n" + u"short\n" + std::u16string(300000, u'a') +
                                u"\n" + std::u16string(90000, u'€') + u"\n" + std::u16string(800000, u'ß') + u"\nend";
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    FakeMemo memo(text);
    ScriptedDialogs dialogs;
    ASSERT_EQ(EncriptarParaArquivo(memo, path, kPassword, dialogs, Kernel()), TSaveResult::Written);
    std::string expected = SerialiseText(memo, Kernel());
    EXPECT_EQ(expected.size(), 2 * 100000 + 5 + 300000 + 3 * 90000 + 2 * 800000 + 3 + 6 * 2);  // six lines, six breaks
    const std::string file = ReadFileBytes(path);
    expected.resize(file.size(), '\0');
    EXPECT_EQ(ReferenceDecrypt(kPassword, file), expected);
    FakeMemo opened(u"something else");
    DecriptarDeArquivo(opened, path, kPassword, dialogs, Kernel());
    EXPECT_EQ(opened.Text, text + u"\n");
}

TEST_P(ContentFileRoundTrip, LargeFilesComeBackWhole) {
    // A file of several MiB, read in one run and decoded 64 bytes at a time
    // where the processor allows: the text comes back whole, also from a
    // file cut inside its last block.
    std::u16string text;
    std::mt19937 random(5);
    while (text.size() < (std::size_t{6} << 20)) {
        text += std::u16string(std::uniform_int_distribution<std::size_t>(0, 200)(random), u'a' + text.size() % 26);
        text += text.size() % 7 == 0 ? u"é\n" : u"\n";
    }
    text += u"end";
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    FakeMemo memo(text);
    ScriptedDialogs dialogs;
    ASSERT_EQ(EncriptarParaArquivo(memo, path, kPassword, dialogs, Kernel()), TSaveResult::Written);
    FakeMemo opened(u"something else");
    DecriptarDeArquivo(opened, path, kPassword, dialogs, Kernel());
    EXPECT_TRUE(opened.Text == text + u"\n");
    EXPECT_EQ(opened.ChangeEvents, 1);

    // Cut: the partial last block is completed with zero bytes and decrypted.
    std::string file = ReadFileBytes(path);
    file.resize(file.size() - 3);
    WriteFileBytes(path, file);
    std::string padded = file;
    padded.resize(file.size() + 3, '\0');
    FakeMemo expected(u"something else");
    const std::string plaintext = ReferenceDecrypt(kPassword, padded);
    LoadText(expected, reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
             text::TTextKernel::Scalar);  // the reference
    FakeMemo cut(u"something else");
    DecriptarDeArquivo(cut, path, kPassword, dialogs, Kernel());
    EXPECT_TRUE(cut.Text == expected.Text);
    EXPECT_EQ(dialogs.Messages().size(), 1u);  // the save's, nothing from the loads
}

#ifndef _WIN32
// Another program appends to the content file while it loads: the reads go
// on to the file's new end, and the text comes back whole, its front too,
// however often the load's buffer grows under it. (Windows lets no writer
// in while the load has the file open.)
TEST(ContentFileLoading, AFileThatGrowsWhileItLoadsComesBackWhole) {
    std::string text;
    for (int i = 0; text.size() < (std::size_t{64} << 10); ++i) text += "line " + std::to_string(i) + "\r\n";
    const std::string whole = ReferenceEncrypt(kPassword, text);
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    WriteFileBytes(path, whole.substr(0, 4096));
    // The rest of the file arrives at the load's first read.
    struct GrowingFile : FaultyFileSystem {
        std::string Path, Rest;
        int64_t Read(std::intptr_t Handle, void* Buffer, std::size_t Count) override {
            if (!Rest.empty()) {
                std::ofstream(test::Utf8Path(Path), std::ios::binary | std::ios::app) << Rest;
                Rest.clear();
            }
            return FaultyFileSystem::Read(Handle, Buffer, Count);
        }
    } disk;
    disk.Path = path;
    disk.Rest = whole.substr(4096);
    FakeMemo memo(u"old");
    ScriptedDialogs dialogs;
    DecriptarDeArquivo(memo, path, kPassword, dialogs);
    EXPECT_TRUE(disk.Rest.empty());
    EXPECT_TRUE(dialogs.Calls.empty());
    EXPECT_TRUE(memo.Utf8CrLf() == text);
}
#endif

TEST_P(ContentFileRoundTrip, WrongPasswordGivesOtherTextWithoutAMessage) {
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    std::u16string text;
    for (int k = 0; k < 200; ++k) text += u"line of private notes\n";
    FakeMemo memo(text);
    ScriptedDialogs dialogs;
    EncriptarParaArquivo(memo, path, kPassword, dialogs, Kernel());
    dialogs.Clear();

    FakeMemo opened(u"before");
    DecriptarDeArquivo(opened, path, "wrong password", dialogs, Kernel());
    EXPECT_TRUE(dialogs.Calls.empty());
    EXPECT_EQ(opened.ChangeEvents, 1);
    EXPECT_NE(opened.Text, text);
    EXPECT_EQ(opened.Text.find(u'\0'), std::u16string::npos);
    // The text ends before the first zero byte of what that password decrypts.
    const std::string garbage = ReferenceDecrypt("wrong password", ReadFileBytes(path));
    EXPECT_LE(opened.Text.size(), garbage.find('\0'));
}

TEST(ContentFileRefusals, EmptyPasswordTouchesNothing) {
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    FakeMemo memo(u"text");
    ScriptedDialogs dialogs;
    EXPECT_EQ(EncriptarParaArquivo(memo, path, "", dialogs), TSaveResult::EmptyPassword);
    EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{"Digite uma senha para encriptar!"});
    EXPECT_TRUE(Names(dir.Path()).empty());

    WriteFileBytes(path, "old bytes");
    EncriptarParaArquivo(memo, path, "", dialogs);
    EXPECT_EQ(ReadFileBytes(path), "old bytes");

    dialogs.Clear();
    DecriptarDeArquivo(memo, path, "", dialogs);
    EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{"Digite a senha para decriptar!"});
    EXPECT_EQ(memo.Text, u"text");
    EXPECT_EQ(memo.ChangeEvents, 0);
}

TEST(ContentFileRefusals, NothingToOpenDoesNothing) {
    ScratchDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("folder.dat")));
    for (const std::string& path : {dir.File("missing.dat"), dir.File("folder.dat")}) {
        FakeMemo memo(u"text");
        ScriptedDialogs dialogs;
        DecriptarDeArquivo(memo, path, kPassword, dialogs);
        EXPECT_TRUE(dialogs.Calls.empty()) << path;
        EXPECT_EQ(memo.Text, u"text");
        EXPECT_EQ(memo.ChangeEvents + memo.Replacements, 0);
    }
}

// An editor whose change handler fails, as a real one might.
class FailingMemo : public FakeMemo {
public:
    using FakeMemo::FakeMemo;
    bool FailReplace = false;
    void ReplaceText(TLoadedText Loaded) override {
        if (FailReplace) throw std::runtime_error("replace failed");
        FakeMemo::ReplaceText(std::move(Loaded));
    }
    void NotifyChange() override {
        FakeMemo::NotifyChange();
        throw std::runtime_error("handler failed");
    }
};

TEST(ContentFileRefusals, ErrorsWhileLoadingAreShownAsOneMessage) {
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    WriteFileBytes(path, ReferenceEncrypt(kPassword, "new text\r\n"));

    FailingMemo memo(u"old");
    ScriptedDialogs dialogs;
    EXPECT_NO_THROW(DecriptarDeArquivo(memo, path, kPassword, dialogs));
    EXPECT_EQ(dialogs.Messages(),
              std::vector<std::string>{"Erro ao decriptar. A senha está correta?\r\nhandler failed"});
    EXPECT_EQ(memo.Text, u"new text\n");

    FailingMemo refusing(u"old");
    refusing.FailReplace = true;
    dialogs.Clear();
    DecriptarDeArquivo(refusing, path, kPassword, dialogs);
    EXPECT_EQ(dialogs.Messages(),
              std::vector<std::string>{"Erro ao decriptar. A senha está correta?\r\nreplace failed"});
    EXPECT_EQ(refusing.Text, u"old");
    EXPECT_EQ(refusing.ChangeEvents, 0);
}

TEST(ContentFileSaving, AMissingFolderIsACreateErrorAndNoSuccess) {
    ScratchDir dir;
    const std::string path = dir.File("no such folder/contend.dat");
    FakeMemo memo(u"text");
    ScriptedDialogs dialogs;
    try {
        EncriptarParaArquivo(memo, path, kPassword, dialogs);
        FAIL() << "no error";
    } catch (const EFCreateError& error) {
#ifdef _WIN32
        const std::string reason = SystemErrorText(3);  // ERROR_PATH_NOT_FOUND, in the system's words
#else
        const std::string reason = "No such file or directory";
#endif
        EXPECT_EQ(std::string(error.what()), "Unable to create file \"" + path + "\": " + reason);
    }
    EXPECT_TRUE(dialogs.Calls.empty());
    EXPECT_TRUE(Names(dir.Path()).empty());
}

// Windows has no file size limit for a process and no POSIX permission bits or
// symbolic links that a test can make: the Windows suite has its own forms of
// these (tests/windows/).
#ifndef _WIN32
TEST(ContentFileSaving, AFailureAtAnyPointLeavesThePreviousFile) {
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    {
        FakeMemo old(u"the previous content\nof the file\n");
        ScriptedDialogs dialogs;
        EncriptarParaArquivo(old, path, kPassword, dialogs);
    }
    const std::string before = ReadFileBytes(path);

    // 300004 bytes of plaintext: more than two copy chunks and a partial last block.
    const std::u16string text = std::u16string(300002, u'n') + u"\n";
    const rlim_t fullBlocks = 300000;
    for (const rlim_t limit :
         {rlim_t{0}, rlim_t{8}, rlim_t{4096}, rlim_t{131072}, rlim_t{131080}, fullBlocks - 8, fullBlocks}) {
        const std::string outcome = test::RunInChild({.FileSize = limit}, [&] {
            FakeMemo memo(text);
            ScriptedDialogs dialogs;
            EncriptarParaArquivo(memo, path, kPassword, dialogs);
            return "saved, messages: " + std::to_string(dialogs.Calls.size());
        });
        // The system's reason: beyond the limit a write gives EFBIG, as a full disk gives ENOSPC.
        EXPECT_EQ(outcome, "exception: Stream write error: " + platform::ErrorText(EFBIG)) << "limit " << limit;
        EXPECT_TRUE(ReadFileBytes(path) == before) << "the previous file changed, limit " << limit;
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"contend.dat"}) << "limit " << limit;
    }

    // Failures once every byte is written: the flush to the disk, and the
    // disk's copy read back before it replaces the previous file.
    using TDisk = FaultyFileSystem::TDisk;
    struct Fault {
        const char* What;
        bool NamedFile;  // the temporary file has its name from the start
        int SyncError;
        TDisk Disk;
        bool Empty = false;  // an empty text is saved (a file of 0 bytes)
    };
    const Fault faults[] = {
        {"fsync fails", false, EIO, TDisk::AsWritten},
        {"fsync fails, named temporary file", true, EIO, TDisk::AsWritten},
        {"fsync finds the disk full", false, ENOSPC, TDisk::AsWritten},
        {"the disk gives back one bit changed", false, 0, TDisk::OneBitFlipped},
        {"the disk lost the first 4 KiB", true, 0, TDisk::PageZeroed},
        {"the disk cannot be read", false, 0, TDisk::ReadFails},
        {"the disk cannot be read, 0 bytes saved", false, 0, TDisk::ReadFails, true},
    };
    for (const Fault& fault : faults) {
        const std::string outcome = test::RunInChild({}, [&] {
            FaultyFileSystem fileSystem;
            fileSystem.NoUnnamedFiles = fault.NamedFile;
            fileSystem.SyncError = fault.SyncError;
            fileSystem.Disk = fault.Disk;
            FakeMemo memo(fault.Empty ? std::u16string() : text);
            ScriptedDialogs dialogs;
            EncriptarParaArquivo(memo, path, kPassword, dialogs);
            return "saved, messages: " + std::to_string(dialogs.Calls.size());
        });
        // A refused fsync says why; a read-back that differs has no system reason.
        const std::string reason = fault.SyncError != 0 ? ": " + platform::ErrorText(fault.SyncError) : "";
        EXPECT_EQ(outcome, "exception: Stream write error" + reason) << fault.What;
        EXPECT_TRUE(ReadFileBytes(path) == before) << "the previous file changed: " << fault.What;
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"contend.dat"}) << fault.What;
    }

    // The same save with room enough goes through.
    const std::string outcome = test::RunInChild({.FileSize = rlim_t{300008}}, [&] {
        FakeMemo memo(text);
        ScriptedDialogs dialogs;
        EncriptarParaArquivo(memo, path, kPassword, dialogs);
        return "saved, messages: " + std::to_string(dialogs.Calls.size());
    });
    EXPECT_EQ(outcome, "saved, messages: 1");
    EXPECT_EQ(ReadFileBytes(path).size(), 300008u);
}

TEST(ContentFileSaving, FilesAreTheOwnersAlone) {
    ScratchDir dir;
    const std::string path = dir.File("backup.dat");
    WriteFileBytes(path, "an old file readable by others");
    ::chmod(path.c_str(), 0644);
    for (int save = 0; save < 2; ++save) {
        const mode_t oldMask = ::umask(0);
        FakeMemo memo(u"private");
        ScriptedDialogs dialogs;
        EncriptarParaArquivo(memo, save == 0 ? dir.File("new.dat") : path, kPassword, dialogs);
        ::umask(oldMask);
    }
    for (const std::string& file : {dir.File("new.dat"), path}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
}

TEST(ContentFileSaving, ASymbolicLinkAtThePathIsFollowedAndKept) {
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.File("store").c_str(), 0700), 0);
    WriteFileBytes(dir.File("store/contend.dat"), "old");
    ASSERT_EQ(::symlink("store/contend.dat", dir.File("link.dat").c_str()), 0);

    FakeMemo memo(u"through the link");
    ScriptedDialogs dialogs;
    EncriptarParaArquivo(memo, dir.File("link.dat"), kPassword, dialogs);

    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.dat")));
    EXPECT_EQ(ReferenceDecrypt(kPassword, ReadFileBytes(dir.File("store/contend.dat"))),
              std::string("through the link\r\n\0\0\0\0\0\0", 24));
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"store", "link.dat"}));
    EXPECT_EQ(Names(dir.File("store")), std::set<std::string>{"contend.dat"});

    FakeMemo opened;
    DecriptarDeArquivo(opened, dir.File("link.dat"), kPassword, dialogs);
    EXPECT_EQ(opened.Text, u"through the link\n");
}
#endif

}  // namespace
}  // namespace kestrin::test
