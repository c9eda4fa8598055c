// The core's Windows behaviour: the data folder rule with backslashes, UTF-8
// paths with non-ASCII names, long paths, share modes, safe saves that fail
// with the system's own text and lose nothing, a save killed from outside,
// the system's error texts and the memory for secrets.
#include <gtest/gtest.h>

#include <windows.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/system_error.h"
#include "platform/win32_paths.h"
#include "storage/before_restore.h"
#include "storage/content_codec.h"
#include "storage/data_folder.h"
#include "storage/instance_lock.h"
#include "storage/master_password_file.h"
#include "storage/password_change.h"
#include "storage/protected_format.h"
#include "storage/protected_format_testing.h"
#include "streams/errors.h"
#include "streams/safe_file_stream.h"
#include "streams/safe_file_stream_testing.h"
#include "streams/stream.h"
#include "streams/stream_testing.h"
#include "tests/reference/blowfish_reference.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"

// The wrapped system calls (see CMakeLists.txt): each records what it is
// given and passes on to the real call, except texts scripted for codes that
// have the customer bit and the crash-dump exclusion, which Wine lacks.
namespace {
// Holds the flags of the latest MoveFileExW call only; each call overwrites it, so a test reads it
// straight after the save it checks.
DWORD gMoveFlags = 0;
// Maps an error code to the text that FormatMessageW returns for it. Entries are never removed, so
// each test that scripts a text uses codes no earlier test took.
std::map<DWORD, std::wstring> gScriptedTexts;
// Maps each address registered as left out of crash dumps to its size; unregistering erases the
// entry, so an address still present is still excluded.
std::map<const void*, DWORD> gExcludedBlocks;
}  // namespace

extern "C" {
// These are pointers to the real imported functions, named as the linker's symbol wrapping names
// them. Calls through them reach the system and not the recording versions below.
extern decltype(&::MoveFileExW) __real___imp_MoveFileExW;
extern decltype(&::FormatMessageW) __real___imp_FormatMessageW;
extern decltype(&::GetProcAddress) __real___imp_GetProcAddress;

// Only notes the flags. The return value and the last-error code come from the real call
// untouched, so the code under test sees the real outcome.
static BOOL WINAPI RecordedMoveFileExW(LPCWSTR From, LPCWSTR To, DWORD Flags) {
    gMoveFlags = Flags;
    return __real___imp_MoveFileExW(From, To, Flags);
}

// Answers from gScriptedTexts only when the code is scripted and the caller asked for an allocated
// buffer; every other call goes to the real function. With FORMAT_MESSAGE_ALLOCATE_BUFFER, Buffer
// really points at a wchar_t* that receives the block.
static DWORD WINAPI ScriptedFormatMessageW(DWORD Flags, LPCVOID Source, DWORD Code, DWORD Language, LPWSTR Buffer,
                                           DWORD Size, va_list* Arguments) {
    const auto scripted = gScriptedTexts.find(Code);
    if (scripted == gScriptedTexts.end() || (Flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) == 0)
        return __real___imp_FormatMessageW(Flags, Source, Code, Language, Buffer, Size, Arguments);
    const std::wstring& text = scripted->second;
    // One extra character is allocated for the terminator. LMEM_FIXED makes the handle the pointer
    // itself, so the caller can free it with LocalFree as it would a system-made buffer.
    auto* copy = static_cast<wchar_t*>(::LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    *reinterpret_cast<wchar_t**>(Buffer) = copy;
    // The count leaves out the terminator, as the real call's does. For "Access is denied. \r\n",
    // 21 characters are allocated and 20 returned.
    return static_cast<DWORD>(text.size());
}

// Stands in for the crash-dump exclusion call and always reports success. Registering the same
// address again just replaces the recorded size.
static HRESULT WINAPI RecordedExclude(const void* Address, DWORD Size) {
    gExcludedBlocks[Address] = Size;
    return S_OK;
}

// Fails with E_INVALIDARG for an address that was never registered or is already removed, so a
// second release shows up as a failure.
static HRESULT WINAPI RecordedInclude(const void* Address) {
    return gExcludedBlocks.erase(Address) == 1 ? S_OK : E_INVALIDARG;
}

// Values at or below 0xFFFF are ordinals, not string pointers, so strcmp runs only on real names.
// The two crash-dump names, looked up at run time, get the recording functions; every other lookup
// gets the real address.
static FARPROC WINAPI RecordingGetProcAddress(HMODULE Module, LPCSTR Name) {
    if (reinterpret_cast<std::uintptr_t>(Name) > 0xFFFF) {
        if (std::strcmp(Name, "WerRegisterExcludedMemoryBlock") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RecordedExclude));
        if (std::strcmp(Name, "WerUnregisterExcludedMemoryBlock") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RecordedInclude));
    }
    return __real___imp_GetProcAddress(Module, Name);
}

// The import entries the program calls through are replaced by these three, so every call to
// MoveFileExW, FormatMessageW and GetProcAddress in the linked test goes through the recording
// versions.
decltype(&::MoveFileExW) __wrap___imp_MoveFileExW = RecordedMoveFileExW;
decltype(&::FormatMessageW) __wrap___imp_FormatMessageW = ScriptedFormatMessageW;
decltype(&::GetProcAddress) __wrap___imp_GetProcAddress = RecordingGetProcAddress;
}

namespace kestrin::test {
namespace {

using test::FakeMemo;
using test::ReadFileBytes;
using test::ReferenceDecrypt;
using test::ScopedEnv;
using test::ScratchDir;
using test::ScriptedDialogs;
using test::WriteFileBytes;

// The same phrase both writes and reads the master password file; a different phrase would read
// back another password.
constexpr const char* kKeyPhrase = "LuminaGateWord4567?";
constexpr const char* kPassword = "s\xC3\xA9nha \xF0\x9F\x98\x80";  // "sénha 😀"

// Gives the UTF-16 form that the wide Windows calls take, converted through test::Utf8Path like
// every other path here.
std::wstring Wide(const std::string& utf8) { return test::Utf8Path(utf8).wstring(); }

// Lists the entries directly in the folder, subfolders included, without recursion, as UTF-8
// names. A set makes the comparisons independent of listing order.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(test::Utf8Path(folder)))
        names.insert(test::Utf8Name(entry.path().filename()));
    return names;
}

// Another program's handle on a file.
struct OtherHandle {
    // Holds INVALID_HANDLE_VALUE when the open failed; the reason is then in GetLastError until
    // the next system call.
    HANDLE Handle;
    // OPEN_EXISTING never creates the file. The share argument is what this handle still lets
    // other opens do.
    OtherHandle(const std::string& path, DWORD access, DWORD share)
        : Handle(::CreateFileW(Wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    // Closes the handle, so the file is free again once this holder goes out of scope.
    ~OtherHandle() {
        if (Handle != INVALID_HANDLE_VALUE) ::CloseHandle(Handle);
    }
    // True only when CreateFileW succeeded.
    bool Open() const { return Handle != INVALID_HANDLE_VALUE; }
};

// Whether another program could open the file now, and why not.
DWORD OtherOpenError(const std::string& path, DWORD access, DWORD share) {
    // The probe handle closes on return, so the check itself holds nothing open afterwards.
    OtherHandle other(path, access, share);
    // GetLastError is read inside the return expression, before the destructor's CloseHandle can
    // change it.
    return other.Open() ? ERROR_SUCCESS : ::GetLastError();
}

// LOCALAPPDATA wins when set and non-empty; otherwise USERPROFILE plus \AppData\Local is used.
// Trailing backslashes end as exactly one: "D:\data\\" gives "D:\data\", and "C:\Users\ana\" gives
// "C:\Users\ana\AppData\Local\". With neither variable set, only the relative tail remains.
TEST(WindowsDataFolder, TheRuleWithBackslashes) {
    struct Case {
        const char* LocalAppData;
        const char* UserProfile;
        const char* Folder;
    } const cases[] = {
        {"C:\\Users\\Zo\xC3\xAB\\AppData\\Local", "C:\\ignored", "C:\\Users\\Zo\xC3\xAB\\AppData\\Local\\"},
        {"D:\\data\\\\", nullptr, "D:\\data\\"},
        {nullptr, "C:\\Users\\\xC3\xA7\xC3\xA9 \xF0\x9F\x98\x80",
         "C:\\Users\\\xC3\xA7\xC3\xA9 \xF0\x9F\x98\x80\\AppData\\Local\\"},
        {"", "C:\\Users\\ana\\", "C:\\Users\\ana\\AppData\\Local\\"},
        {nullptr, nullptr, "\\AppData\\Local\\"},
    };
    for (const Case& c : cases) {
        // A null entry becomes std::nullopt, the case where the variable is unset.
        ScopedEnv local("LOCALAPPDATA", c.LocalAppData ? std::optional<std::string>(c.LocalAppData) : std::nullopt);
        ScopedEnv profile("USERPROFILE", c.UserProfile ? std::optional<std::string>(c.UserProfile) : std::nullopt);
        EXPECT_EQ(ObterPastaLocalAppData(), c.Folder);
        EXPECT_EQ(ObterCaminhoArquivoKestrin(ARQUIVO_SENHA),
                  std::string(c.Folder) + "lumetrica\\kestrin\\senha_app.dat");
    }
}

TEST(WindowsDataFolder, CreatedWithItsParentsWhenThePasswordIsSaved) {
    ScratchDir dir;
    // The folder, whose name has non-ASCII letters, does not exist yet; nothing is made before the
    // save.
    ScopedEnv local("LOCALAPPDATA", dir.Path() + "\\Local \xC3\xA7\xC3\xA9");
    const std::string path = ObterCaminhoArquivoKestrin(ARQUIVO_SENHA);
    EXPECT_FALSE(FileExists(path));
    // Writing the password creates the missing folders under it.
    WritePasswordFile(path, kPassword, kKeyPhrase);
    EXPECT_TRUE(FileExists(path));
    // Only the password file appears in the new folder, with no temporary or lock file beside it.
    EXPECT_EQ(Names(dir.Path() + "\\Local \xC3\xA7\xC3\xA9\\lumetrica\\kestrin"),
              std::set<std::string>{"senha_app.dat"});
    EXPECT_EQ(ReadPasswordFile(path, kKeyPhrase), kPassword);
    // FileExists is false for a folder, even one that exists.
    EXPECT_FALSE(FileExists(dir.Path())) << "a folder is not a file";
}

TEST(WindowsPaths, NonAsciiNamesAndLongPaths) {
    ScratchDir dir;
    std::string longFolder = dir.Path();
    // Adds non-ASCII segments until the UTF-8 path is at least 300 bytes. Each segment ends with
    // the length reached so far.
    while (longFolder.size() < 300)
        longFolder += "\\pasta \xC3\xA9\xC3\xA7 \xF0\x9F\x98\x80 " + std::to_string(longFolder.size());
    for (const std::string& folder : {dir.Path() + "\\Zo\xC3\xAB \xF0\x9F\x98\x80", longFolder}) {
        const std::string password = folder + "\\senha_app.dat";
        const std::string content = folder + "\\contend.dat";
        // The folder does not exist yet; this save creates it as well.
        WritePasswordFile(password, kPassword, kKeyPhrase);
        ASSERT_TRUE(FileExists(password)) << folder.size();
        EXPECT_EQ(ReadPasswordFile(password, kKeyPhrase), kPassword);

        FakeMemo memo(u"ol\u00e1 \u00e7\u00e9\n\U0001F600");
        ScriptedDialogs dialogs;
        // The same password that protects the master file also encrypts the content here.
        EncriptarParaArquivo(memo, content, kPassword, dialogs);
        FakeMemo opened;
        DecriptarDeArquivo(opened, content, kPassword, dialogs);
        // Reading back adds a line break after the last line, so the expected text ends in "\n"
        // even though the saved text did not.
        EXPECT_EQ(opened.Text, u"ol\u00e1 \u00e7\u00e9\n\U0001F600\n");
        // The names on disk are the UTF-16 forms of the UTF-8 names.
        EXPECT_NE(::GetFileAttributesW((L"\\\\?\\" + Wide(content)).c_str()), INVALID_FILE_ATTRIBUTES);
        // Only the two saved files remain, with no temporaries left.
        EXPECT_EQ(Names(folder), (std::set<std::string>{"senha_app.dat", "contend.dat"}));
    }
}

TEST(WindowsPaths, LongPathsTakeTheFormWithoutALengthLimit) {
    const std::string tail(300, 'x');
    struct Case {
        std::string Path;
        std::wstring SystemPath;
    } const cases[] = {
        {"C:\\short\\contend.dat", L"C:\\short\\contend.dat"},
        {"C:\\long\\" + tail, L"\\\\?\\C:\\long\\" + Wide(tail)},
        {"C:/long/./" + tail, L"\\\\?\\C:\\long\\" + Wide(tail)},
        {"\\\\server\\share\\" + tail, L"\\\\?\\UNC\\server\\share\\" + Wide(tail)},
        {"\\\\?\\C:\\kept\\" + tail, L"\\\\?\\C:\\kept\\" + Wide(tail)},
    };
    // The input path is printed with any failure, so a failing case can be told apart.
    for (const Case& c : cases) EXPECT_EQ(platform::SystemPath(c.Path), c.SystemPath) << c.Path;
}

// A save to a network share through a path past MAX_PATH. Wine serves
// \\server\share from <prefix>\dosdevices\unc\server\share, made here.
TEST(WindowsPaths, SavesToALongNetworkPath) {
    // An empty value means the test is not running under Wine, which has no such share here.
    const std::string prefix = platform::GetEnv("WINEPREFIX");
    if (prefix.empty()) GTEST_SKIP() << "the network share is Wine's";
    // Wine's Z: drive maps the host's root, so the Unix prefix becomes a Windows path under it.
    std::wstring server = L"Z:" + Wide(prefix) + L"\\dosdevices\\unc\\kestrin-test";
    // The prefix keeps its Unix slashes, so they are turned into backslashes before folders are
    // made.
    std::replace(server.begin(), server.end(), L'/', L'\\');
    // Makes the folder that stands for \\kestrin-test\share.
    std::filesystem::create_directories(std::filesystem::path(server) / L"share");
    // The 240-character segment takes the UNC path past MAX_PATH, so only the \\?\UNC form can
    // reach it.
    const std::string folder = "\\\\kestrin-test\\share\\pasta \xC3\xA9 " + std::string(240, 'p');
    const std::string content = folder + "\\contend.dat";
    // The destructor cleans up even when an ASSERT ends the test early. The file goes first
    // because RemoveDirectoryW removes only empty folders, and errors are ignored.
    struct RemoveServer {
        std::wstring Server, Folder, Content;
        ~RemoveServer() {
            ::DeleteFileW(Content.c_str());
            ::RemoveDirectoryW(Folder.c_str());
            std::error_code ignored;
            std::filesystem::remove_all(Server, ignored);
        }
    } removeServer{server, platform::SystemPath(folder), platform::SystemPath(content)};

    // CreateFolders takes the UTF-8 UNC path and must build every level on the share.
    ASSERT_TRUE(platform::CreateFolders(folder));
    test::WriteContentFile(content, "text", kPassword);
    // The second save replaces an existing file on the share, not just creates one.
    test::WriteContentFile(content, "new text", kPassword);
    FakeMemo opened;
    ScriptedDialogs dialogs;
    DecriptarDeArquivo(opened, content, kPassword, dialogs);
    EXPECT_EQ(opened.Text, u"new text\n");
    std::set<std::string> names;
    WIN32_FIND_DATAW entry;
    // Searches through the \\?\UNC form, so the listing works past MAX_PATH; unlike
    // directory_iterator, it reports "." and "..".
    const HANDLE search = ::FindFirstFileW(platform::SystemPath(folder + "\\*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        names.insert(platform::PathFromSystem(entry.cFileName));
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    // Only the content file is on the share; the replacing save left no temporary file.
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "contend.dat"}));
}

TEST(WindowsShareModes, ReadingLetsOthersReadOnlyAndThePasswordFileNotAtAll) {
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    WriteFileBytes(path, std::string(16, 'x'));
    {
        // Reading content denies others writing only: a second reader opens, and a writer gets a
        // sharing violation.
        TFileStream content(path, TFileMode::fmOpenReadDenyWrite);
        EXPECT_EQ(OtherOpenError(path, GENERIC_READ, FILE_SHARE_READ), ERROR_SUCCESS);
        EXPECT_EQ(OtherOpenError(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE), ERROR_SHARING_VIOLATION);
    }
    {
        // The password file's read mode denies all sharing, so even a reader is refused.
        TFileStream password(path, TFileMode::fmOpenRead);
        EXPECT_EQ(OtherOpenError(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), ERROR_SHARING_VIOLATION);
    }
    {
        // A newly created file shares nothing.
        TCreatedFileStream created(path);
        EXPECT_EQ(OtherOpenError(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), ERROR_SHARING_VIOLATION);
    }
    // Exclusive write access succeeds only once every stream above has closed its handle.
    EXPECT_EQ(OtherOpenError(path, GENERIC_WRITE, 0), ERROR_SUCCESS) << "every handle is closed";
    // A file held by another program without sharing cannot be opened.
    OtherHandle other(path, GENERIC_READ, 0);
    // The holder shares nothing, so the read below meets a sharing violation.
    ASSERT_TRUE(other.Open());
    try {
        ReadPasswordFile(path, kKeyPhrase);
        FAIL() << "no error";
    } catch (const EFOpenError& error) {
        // The open error names the UTF-8 path in quotes and ends with the system's own text for
        // the reason.
        EXPECT_EQ(std::string(error.what()),
                  "Unable to open file \"" + path + "\": " + SystemErrorText(ERROR_SHARING_VIOLATION));
    }
}

TEST(WindowsSafeSave, NobodyElseOpensTheFileBeingWritten) {
    ScratchDir dir;
    const std::string target = dir.File("t.dat");
    WriteFileBytes(target, "old content");
    TSafeFileStream stream(target);
    const std::string put = "new";
    // The bytes go to the temporary file; the target still holds the old content until Commit.
    stream.WriteBuffer(put.data(), 3);
    ASSERT_FALSE(stream.TempName().empty());
    // The temporary file is opened without any sharing, delete included, so no other program can
    // read, change or remove it mid-save.
    EXPECT_EQ(OtherOpenError(stream.TempName(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
              ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadFileBytes(target), "old content");
    // Commit moves the temporary file over the target, and the target changes only here.
    stream.Commit();
    EXPECT_EQ(ReadFileBytes(target), "new");
    // The temporary name is gone after the move, leaving just the target.
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"t.dat"});
    // One move that replaces the target, on the disk before it returns.
    EXPECT_EQ(gMoveFlags, static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

// Temporary files that killed saves left are cleared by the next save of the
// same target, but not one that a running save holds open, nor a file of the
// user's that only looks alike.
TEST(WindowsSafeSave, LeftoversAreClearedButNotARunningSavesFile) {
    ScratchDir dir;
    const std::string target = dir.File("contend.dat");
    // A leftover named like the save's temporaries, ".contend.dat.kestrin-save-" plus six
    // characters, and not held open, is deleted.
    WriteFileBytes(dir.File(".contend.dat.kestrin-save-AAAAAA"), "left by a killed save");
    // This one is opened without sharing below, so deleting it fails and it stays.
    WriteFileBytes(dir.File(".contend.dat.kestrin-save-BBBBBB"), "a running save's");
    // Its suffix is not the save's pattern, so it is never touched.
    WriteFileBytes(dir.File(".contend.dat.backup"), "the user's");
    OtherHandle running(dir.File(".contend.dat.kestrin-save-BBBBBB"), GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_TRUE(running.Open());
    // Only this next save of the same target clears the leftovers.
    test::WriteContentFile(target, "text", kPassword);
    EXPECT_EQ(Names(dir.Path()),
              (std::set<std::string>{"contend.dat", ".contend.dat.kestrin-save-BBBBBB", ".contend.dat.backup"}));
}

// Each way a save can be refused: the create error's text with the system's
// reason, the old file whole, no temporary file left.
TEST(WindowsSafeSave, RefusedSavesKeepTheOldFile) {
    ScratchDir dir;
    const std::string target = dir.File("contend.dat");
    test::WriteContentFile(target, "the old text", kPassword);
    const std::string before = ReadFileBytes(target);
    // A folder named like a data file, for the case where the path is a folder.
    ASSERT_TRUE(std::filesystem::create_directory(test::Utf8Path(dir.File("folder.dat"))));

    struct Case {
        const char* Name;
        std::string Path;
        DWORD Reason;
    };
    // Set only for the first case; it is deleted at the end of every pass, and deleting null does
    // nothing.
    OtherHandle* holder = nullptr;
    const Case cases[] = {
        {"held open by another program", target, ERROR_SHARING_VIOLATION},
        {"read-only", target, ERROR_ACCESS_DENIED},
        {"a folder at the path", dir.File("folder.dat"), ERROR_ACCESS_DENIED},
        {"a missing folder", dir.File("missing\\contend.dat"), ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        const std::string name = c.Name;
        // The holder lets others read only, and the save is refused with a sharing violation.
        if (name == "held open by another program") holder = new OtherHandle(target, GENERIC_READ, FILE_SHARE_READ);
        // The read-only attribute makes the save fail with access denied.
        if (name == "read-only") ::SetFileAttributesW(Wide(target).c_str(), FILE_ATTRIBUTE_READONLY);
        FakeMemo memo(u"the new text");
        ScriptedDialogs dialogs;
        try {
            EncriptarParaArquivo(memo, c.Path, kPassword, dialogs);
            ADD_FAILURE() << name << ": no error";
        } catch (const EFCreateError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Unable to create file \"" + c.Path + "\": " + SystemErrorText(c.Reason))
                << name;
        }
        // A refused save shows no dialog; the failure comes only as the exception.
        EXPECT_TRUE(dialogs.Calls.empty()) << name;
        delete holder;
        holder = nullptr;
        ::SetFileAttributesW(Wide(target).c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_TRUE(ReadFileBytes(target) == before) << name;
        // No temporary file is left, and the folder is untouched.
        EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"contend.dat", "folder.dat"})) << name;
    }
    // Once free, the same save goes through.
    test::WriteContentFile(target, "the new text", kPassword);
    // The plain bytes are the text plus CRLF, zero-padded to a multiple of 8: "the new text" is 12
    // bytes, 14 with CRLF, so 16 with two zeros.
    EXPECT_EQ(ReferenceDecrypt(kPassword, ReadFileBytes(target)), std::string("the new text\r\n\0\0", 16));
}

// A link at the target is followed as on POSIX systems; one whose file is
// missing is refused, not replaced. Wine (8) makes no links: skipped there.
TEST(WindowsSafeSave, SymbolicLinksAreFollowedAndKept) {
    ScratchDir dir;
    ASSERT_TRUE(platform::CreateFolders(dir.File("real")));
    WriteFileBytes(dir.File("real\\target.dat"), "old");
    // Lets links be made without administrator rights where the system allows it.
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    ::CreateSymbolicLinkW(Wide(dir.File("link.dat")).c_str(), L"real\\target.dat", flags);
    ::CreateSymbolicLinkW(Wide(dir.File("dangling.dat")).c_str(), L"real\\not-yet.dat", flags);
    // GetFileAttributesW reports the link's own attributes and does not follow it, so the
    // reparse-point bit marks a link.
    const auto isLink = [&](const char* name) {
        const DWORD attributes = ::GetFileAttributesW(Wide(dir.File(name)).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    };
    // Skips when either link could not be made.
    if (!isLink("link.dat") || !isLink("dangling.dat")) GTEST_SKIP() << "no symbolic links here";

    // The save goes through the link to the file it names, in the real folder.
    TSafeFileStream stream(dir.File("link.dat"));
    stream.WriteBuffer("via the link", 12);
    stream.Commit();
    EXPECT_EQ(ReadFileBytes(dir.File("real\\target.dat")), "via the link");
    // The link is still a link; the save did not replace it with an ordinary file.
    EXPECT_TRUE(isLink("link.dat"));
    try {
        // A link whose target is missing is refused with ERROR_CANT_RESOLVE_FILENAME instead of
        // being replaced by a new file.
        TSafeFileStream refused(dir.File("dangling.dat"));
        ADD_FAILURE() << "no error";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to create file \"" + dir.File("dangling.dat") +
                                                 "\": " + SystemErrorText(ERROR_CANT_RESOLVE_FILENAME));
    }
    EXPECT_TRUE(isLink("dangling.dat"));
    // Neither the missing target nor a temporary file was created in the real folder.
    EXPECT_EQ(Names(dir.File("real")), std::set<std::string>{"target.dat"});
}

// A save's file system whose flush or read-back fails, as a failing disk's
// would; it stands in for the real one while it lives.
class FailingSaveFileSystem : public TSaveFileSystem {
public:
    // Each instance injects at most one fault; None passes every call to the normal file system.
    enum class TFault { None, Flush, ReadBack, Listing };
    // UseSaveFileSystem installs this object and returns the one it replaces. FFault is declared
    // first, so it is set before this runs.
    explicit FailingSaveFileSystem(TFault fault) : FFault(fault), FPrevious(UseSaveFileSystem(this)) {}
    // Puts back the previous file system, so instances must end in reverse order of creation.
    // Copying is deleted so the restore happens once.
    ~FailingSaveFileSystem() override { UseSaveFileSystem(FPrevious); }
    FailingSaveFileSystem(const FailingSaveFileSystem&) = delete;
    FailingSaveFileSystem& operator=(const FailingSaveFileSystem&) = delete;

    // Records ERROR_DISK_FULL as the last error before returning -1, so the resulting error
    // carries that system reason.
    int Sync(std::intptr_t Handle) override {
        if (FFault != TFault::Flush) return TSaveFileSystem::Sync(Handle);
        platform::RecordError(ERROR_DISK_FULL);
        return -1;
    }
    // Reports a failed read with ERROR_CRC, as a damaged disk would.
    int64_t ReadAt(std::intptr_t Handle, void* Buffer, std::size_t Count, int64_t Offset) override {
        if (FFault != TFault::ReadBack) return TSaveFileSystem::ReadAt(Handle, Buffer, Count, Offset);
        platform::RecordError(ERROR_CRC);
        return -1;
    }
    // Throws instead of listing, to stand for a folder entry that cannot be read.
    std::vector<std::string> Names(const std::string& Folder) override {
        if (FFault == TFault::Listing) throw std::runtime_error("a name that does not convert");
        return TSaveFileSystem::Names(Folder);
    }

private:
    TFault FFault;
    TSaveFileSystem* FPrevious;
};

// A save that ends after its temporary file got bytes (given up without
// Commit, or a flush or read-back that fails) leaves the target as it was
// and no temporary file: the file is closed before it is deleted.
TEST(WindowsSafeSave, AFailedSaveLeavesNoTemporaryFile) {
    using TFault = FailingSaveFileSystem::TFault;
    ScratchDir dir;
    const std::string target = dir.File("t.dat");
    WriteFileBytes(target, "old content");
    // None ends the stream without Commit; the other two make Commit itself fail.
    for (const TFault fault : {TFault::None, TFault::Flush, TFault::ReadBack}) {
        {
            // Declared before the stream, so it ends after it: the stream's clean-up in its
            // destructor still runs under the faulty file system.
            FailingSaveFileSystem fileSystem(fault);
            TSafeFileStream stream(target);
            stream.WriteBuffer("new content", 11);
            ASSERT_FALSE(stream.TempName().empty());
            if (fault != TFault::None) {
                // A flush or read-back failure surfaces as EWriteError from Commit.
                EXPECT_THROW(stream.Commit(), EWriteError) << static_cast<int>(fault);
            }
        }
        // Checked after the scope, when the stream is destroyed and any temporary file has been
        // removed.
        EXPECT_EQ(ReadFileBytes(target), "old content") << static_cast<int>(fault);
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"t.dat"}) << static_cast<int>(fault);
    }
}

// Once the new file is in place the save has succeeded, whatever the
// clean-up after it meets (here a folder listing that throws).
TEST(WindowsSafeSave, NothingAfterTheRenameFailsTheSave) {
    ScratchDir dir;
    const std::string target = dir.File("t.dat");
    WriteFileBytes(target, "old content");
    // Only the folder listing fails here; flush and read-back work.
    FailingSaveFileSystem fileSystem(FailingSaveFileSystem::TFault::Listing);
    TSafeFileStream stream(target);
    stream.WriteBuffer("new content", 11);
    // The listing runs after the new file is in place, and its exception does not reach Commit's
    // caller.
    EXPECT_NO_THROW(stream.Commit());
    EXPECT_EQ(ReadFileBytes(target), "new content");
}

// A child process saves the same file over and over and is ended with
// TerminateProcess at some point of a save: the file is always the old or
// the new document, whole, and the next save clears what the killed one left.
TEST(WindowsSafeSave, ASaveEndedByTerminateProcessLosesNothing) {
    ScratchDir dir;
    const std::string target = dir.File("contend.dat");
    wchar_t self[MAX_PATH];
    // GetModuleFileNameW returns 0 on failure.
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    // The child program is expected beside this test's executable.
    const std::filesystem::path child = std::filesystem::path(self).parent_path() / L"kestrin_windows_save_child.exe";
    ASSERT_TRUE(std::filesystem::exists(child)) << child;
    const std::string small(1000, 'a');
    const std::string large(700000, 'b');
    // Gives the plain bytes a saved text decrypts to: text plus CRLF, zero-padded to a multiple of
    // 8. 1000 bytes become 1008, and 700000 become 700008.
    auto document = [](const std::string& text) {
        std::string plain = text + "\r\n";
        plain.resize((plain.size() + 7) / 8 * 8, '\0');
        return plain;
    };

    // Different waits end the child at different points of its alternating small and large saves.
    for (DWORD wait : {0u, 5u, 20u, 60u, 150u}) {
        // Each path is quoted, so spaces in the folder or executable path stay in one argument.
        std::wstring command = L"\"" + child.wstring() + L"\" \"" + Wide(target) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                     &process));
        ::Sleep(wait);
        ::TerminateProcess(process.hProcess, 9);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);

        // Reached when the child ended before its first save was in place.
        if (!FileExists(target)) continue;  // ended before the first save was in place
        // Uses the same password bytes the child saves with.
        const std::string plain = ReferenceDecrypt(kPassword, ReadFileBytes(target));
        // Either whole document is acceptable; anything else, such as a mix or a cut file, fails.
        EXPECT_TRUE(plain == document(small) || plain == document(large)) << "after " << wait << " ms";
    }
    // One ordinary save afterwards must clear whatever the killed saves left.
    test::WriteContentFile(target, "done", kPassword);
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"contend.dat"});
}

// A password change ended with TerminateProcess right after each of its
// steps, then a start: before the marker the old password opens the old
// file, from the marker on the new password opens the same document; also
// when the change switches the folder to the protected format.
TEST(WindowsSafeSave, APasswordChangeEndedAfterAnyStepLeavesOnePasswordOpeningTheDocument) {
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const std::filesystem::path child =
        std::filesystem::path(self).parent_path() / L"kestrin_windows_password_change_child.exe";
    ASSERT_TRUE(std::filesystem::exists(child)) << child;
    // The key phrase the child also receives to read and write the master password file.
    const std::string key = "LuminaGateWord4567?";
    const std::string oldPassword = "old", newPassword = "n\xC3\xAAw";
    // Stored with CRLF line ends and a non-ASCII line.
    const std::string document = "line one\r\n\xC3\xA9\r\n";
    // Steps before this one must leave the old password in force; from it on, the new password
    // must be in force.
    const int markerWritten = static_cast<int>(TPasswordChangeStep::MarkerWritten);
    for (const bool protect : {false, true}) {
        // Covers every step up to and including MarkerRemoved, each in a fresh folder.
        for (int step = 0; step <= static_cast<int>(TPasswordChangeStep::MarkerRemoved); ++step) {
            const std::string context = (protect ? "switching to protected, step " : "step ") + std::to_string(step);
            ScratchDir dir;
            const std::string folder = dir.Path() + "\\";
            WritePasswordFile(folder + ARQUIVO_SENHA, oldPassword, key);
            test::WriteContentFile(folder + ARQUIVO_CONTEUDO, document, oldPassword);
            // Kept to show that a change ended before the marker did not rewrite the content file.
            const std::string oldBytes = ReadFileBytes(folder + ARQUIVO_CONTEUDO);

            // The folder already ends in a backslash, and one more is added before the closing
            // quote. Under the usual command-line rules, two backslashes before a quote give one
            // backslash and the quote still ends the argument.
            std::wstring command = L"\"" + child.wstring() + L"\" \"" + Wide(folder) + L"\\\" " +
                                   std::to_wstring(step) + L" \"" + Wide(oldPassword) + L"\" \"" + Wide(newPassword) +
                                   L"\" \"" + Wide(key) + L"\"" + (protect ? L" protect" : L"");
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION process{};
            ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                         &startup, &process));
            ::WaitForSingleObject(process.hProcess, INFINITE);
            DWORD exitCode = 0;
            ::GetExitCodeProcess(process.hProcess, &exitCode);
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
            // The test goes on only when the child's exit code is 9.
            ASSERT_EQ(exitCode, 9u) << context;

            // Runs the recovery that a new start runs, before any file is read.
            RecoverPasswordChange(folder);  // the next start
            // Before the marker, or when the format stays the old one, both files are in the old
            // format under one password.
            if (step < markerWritten || !protect) {
                const std::string& opens = step < markerWritten ? oldPassword : newPassword;
                const std::string& other = step < markerWritten ? newPassword : oldPassword;
                EXPECT_EQ(ReadPasswordFile(folder + ARQUIVO_SENHA, key), opens) << context;
                EXPECT_EQ(test::ReadContentFile(folder + ARQUIVO_CONTEUDO, opens), document) << context;
                // The other password must not open the document.
                EXPECT_NE(test::ReadContentFile(folder + ARQUIVO_CONTEUDO, other), document) << context;
            } else {
                // After the marker of a change to the protected format, the password file name
                // holds a verifier that accepts only the new password.
                TProtectedKey opened;
                EXPECT_EQ(CheckPasswordVerifier(folder + ARQUIVO_SENHA, oldPassword, opened, kTestKdfBounds),
                          TProtectedStatus::WrongPassword)
                    << context;
                ASSERT_EQ(CheckPasswordVerifier(folder + ARQUIVO_SENHA, newPassword, opened, kTestKdfBounds),
                          TProtectedStatus::Opened)
                    << context;
                test::FakeMemo memo;
                TProtectedHeader header;
                EXPECT_EQ(LoadProtectedText(memo, folder + ARQUIVO_CONTEUDO, opened, header, kTestKdfBounds),
                          TProtectedStatus::Opened)
                    << context;
                // Both sides are compared as UTF-8 with CRLF, so line-ending form does not matter.
                EXPECT_EQ(memo.Utf8CrLf(), test::FakeMemo::FromUtf8(document).Utf8CrLf()) << context;
            }
            // Before the marker, the content file's bytes are unchanged.
            if (step < markerWritten) {
                EXPECT_EQ(ReadFileBytes(folder + ARQUIVO_CONTEUDO), oldBytes) << context;
            }
            // Only the two data files remain; marker and temporary files are gone after recovery.
            EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{ARQUIVO_SENHA, ARQUIVO_CONTEUDO})) << context;
        }
    }
}

TEST(WindowsInstanceLock, OneHolderPerDataFolder) {
    ScratchDir dir;
    const std::string folder = dir.Path() + "\\dados \xC3\xA7\\lumetrica\\kestrin\\";
    {
        // Creating the lock also creates the folders on its path.
        TInstanceLock first(folder);
        EXPECT_TRUE(first.Held());
        EXPECT_TRUE(FileExists(folder + LOCK_FILE_NAME)) << "made with its folders";
        // A second lock on the same folder is refused even within the same process.
        TInstanceLock second(folder);
        EXPECT_FALSE(second.Held());
        EXPECT_TRUE(second.HeldByAnother());
        // The held lock file cannot be deleted or renamed away (by a cleaning
        // tool, say), so a later start still meets the lock.
        EXPECT_FALSE(::DeleteFileW(Wide(folder + LOCK_FILE_NAME).c_str()));
        // The rename fails as well while the lock is held.
        EXPECT_FALSE(::MoveFileW(Wide(folder + LOCK_FILE_NAME).c_str(), Wide(folder + "moved.lock").c_str()));
        // A new attempt still sees the lock as held by another.
        EXPECT_TRUE(TInstanceLock(folder).HeldByAnother());
    }
    // The lock is free again once the first holder's scope ends.
    TInstanceLock again(folder);
    EXPECT_TRUE(again.Held()) << "released with its holder";
    // A folder that cannot be made leaves the lock unavailable, not refused.
    WriteFileBytes(dir.File("file"), "x");
    // The path runs below a file, so its folders cannot be made; this is reported as Unavailable,
    // not as held by another.
    TInstanceLock nowhere(dir.File("file") + "\\below\\");
    EXPECT_TRUE(nowhere.Unavailable());
}

TEST(WindowsBeforeRestore, TheCopyHasTheSameBytesAndAnOlderOneMovesOn) {
    ScratchDir dir;
    const std::string content = dir.File("contend.dat");
    // The explicit length keeps the zero bytes that a C string would cut off.
    WriteFileBytes(content, std::string("\x01\x00\xFF cipher bytes", 17));
    WriteFileBytes(BeforeRestorePath(content), "an older copy");
    // The older copy moves on to the ".1" name before the current bytes take the plain name.
    KeepBeforeRestore(content);
    EXPECT_EQ(ReadFileBytes(BeforeRestorePath(content)), std::string("\x01\x00\xFF cipher bytes", 17));
    EXPECT_EQ(ReadFileBytes(BeforeRestorePath(content, 1)), "an older copy");
    // Exactly the content, the new copy and the one older copy exist.
    EXPECT_EQ(Names(dir.Path()),
              (std::set<std::string>{"contend.dat", "contend.dat.before-restore", "contend.dat.before-restore.1"}));
}

TEST(WindowsSystemText, TheSystemsOwnWordsWithoutTheLineBreak) {
    for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
        // Asks the real function directly, through a caller buffer of 512 characters.
        wchar_t text[512];
        const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                         text, 512, nullptr);
        ASSERT_GT(n, 0u) << code;
        std::wstring expected(text, n);
        // Trims only trailing CR, LF and spaces, so texts inside keep their line breaks.
        while (!expected.empty() && (expected.back() == L'\n' || expected.back() == L'\r' || expected.back() == L' '))
            expected.pop_back();
        const std::string got = SystemErrorText(code);
        EXPECT_EQ(Wide(got), expected) << code;
        EXPECT_FALSE(got.empty());
        // The text never ends in a line break.
        EXPECT_NE(got.back(), '\n');
    }
    // Texts as other systems' languages end them (Wine's never end in a space).
    const struct {
        std::wstring Text;
        std::string Expected;
    } scripted[] = {
        {L"Access is denied. \r\n", "Access is denied."},
        {L"Two lines.\r\nThe second.\r\n", "Two lines.\r\nThe second."},
        {L"\u00c9chec.\n",
         "\xC3\x89"
         "chec."},
    };
    // Pre-incremented below, so the first scripted code is 0x20000101.
    DWORD code = 0x20000100;  // the customer bit: no system code
    for (const auto& c : scripted) {
        // Scripted codes reach the scripted text only if SystemErrorText asks FormatMessageW to
        // allocate the buffer.
        gScriptedTexts[++code] = c.Text;
        // A trailing space and CRLF go; an inner CRLF stays; UTF-16 comes out as UTF-8.
        EXPECT_EQ(SystemErrorText(code), c.Expected) << code;
    }
}

TEST(WindowsSecrets, PagesForSecretsAreCommittedAndGivenBack) {
    // The size is rounded up to whole pages. With 4096-byte pages, 10000 bytes become 12288.
    platform::TSecretPages pages(10000);
    unsigned char* data = pages.Data();
    const std::size_t size = pages.Size();
    ASSERT_NE(data, nullptr);
    EXPECT_GE(size, 10000u);
    EXPECT_EQ(size % 4096, 0u);
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(::VirtualQuery(data, &info, sizeof info), 0u);
    // The pages are committed at once, not just reserved.
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    // The memory starts zeroed.
    for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(data[i], 0) << i;
    // Left out of crash dumps while they are held.
    ASSERT_EQ(gExcludedBlocks.count(data), 1u);
    // The exclusion covers the whole rounded size, not the 10000 bytes asked for.
    EXPECT_EQ(gExcludedBlocks[data], size);
    // Writes bytes so Release has non-zero content to give back.
    std::memset(data, 0x5A, 100);
    pages.Release();
    // Release unregisters the exclusion before freeing.
    EXPECT_EQ(gExcludedBlocks.count(data), 0u);
    ASSERT_NE(::VirtualQuery(data, &info, sizeof info), 0u);
    // The pages are returned to the system, not just decommitted.
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));

    // HardenProcess must turn on SEM_NOGPFAULTERRORBOX in the process error mode.
    platform::HardenProcess();
    EXPECT_NE(::GetErrorMode() & SEM_NOGPFAULTERRORBOX, 0u);
}

}  // namespace
}  // namespace kestrin::test
