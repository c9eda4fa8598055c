// The platform interfaces on Windows: the whole of Kestrin's Windows
// behaviour. Paths are UTF-8 inside Kestrin and UTF-16 at the system calls;
// long absolute paths take the "\\?\" form, so they work past 260 characters.
// Windows 10 and later.
#include "platform/windows_api.h"
// Our own names, not the A/W macros of <windows.h>.
#undef ReplaceFile

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/files_testing.h"
#include "platform/memory.h"
#include "platform/system_error.h"
#include "platform/win32_paths.h"

// From werapi.h, whose MinGW-w64 copy does not compile on its own.
extern "C" __declspec(dllimport) HRESULT WINAPI WerSetFlags(DWORD dwFlags);
#ifndef WER_FAULT_REPORTING_FLAG_NOHEAP
#define WER_FAULT_REPORTING_FLAG_NOHEAP 1
#endif

namespace kestrin::platform {

namespace {

// The code of this thread's last failure, taken right after the failed call,
// before anything else can overwrite GetLastError().
thread_local TErrorCode t_lastError = 0;

void Fail() noexcept { t_lastError = ::GetLastError(); }
void Fail(TErrorCode Code) noexcept { t_lastError = Code; }

std::wstring Widen(const std::string& Text) {
    if (Text.empty()) return std::wstring();
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const wchar_t* Text, std::size_t Length) {
    if (Length == 0) return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, Text, static_cast<int>(Length), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Text, static_cast<int>(Length), narrow.data(), n, nullptr, nullptr);
    return narrow;
}

HANDLE AsHandle(TFileHandle Handle) { return reinterpret_cast<HANDLE>(Handle); }
TFileHandle FromHandle(HANDLE Handle) {
    return Handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<TFileHandle>(Handle);
}

}  // namespace

// A path near or past MAX_PATH is made absolute (GetFullPathNameW also turns
// "/" into "\" and resolves "." and "..") and given the prefix.
std::wstring SystemPath(const std::string& Path) {
    std::wstring wide = Widen(Path);
    if (wide.size() < 240 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;
    std::wstring full(needed, L'\0');
    const DWORD n = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (n == 0 || n >= needed) return wide;
    full.resize(n);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
    return L"\\\\?\\" + full;
}

std::string PathFromSystem(const std::wstring& Path) { return Narrow(Path.data(), Path.size()); }

// ---- errors ----------------------------------------------------------------

TErrorCode LastError() noexcept { return t_lastError; }

void RecordError(TErrorCode Code) noexcept { t_lastError = Code; }

TErrorCode ErrorNotFound() noexcept { return ERROR_FILE_NOT_FOUND; }
TErrorCode ErrorExists() noexcept { return ERROR_FILE_EXISTS; }
TErrorCode ErrorInterrupted() noexcept { return ~TErrorCode{0}; }  // no such thing: never reported

std::string ErrorText(TErrorCode Code) {
    wchar_t* text = nullptr;
    // Language 0: the user's language, else the system's.
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(Code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0 || text == nullptr) return "System error " + std::to_string(Code);
    std::size_t length = n;
    // The system's texts end in a line break.
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ')) --length;
    std::string result = Narrow(text, length);
    ::LocalFree(text);
    return result;
}

// What Windows itself reports when a file is opened where a folder stands,
// when a path goes through a file, and for a target that is not a disk file.
TErrorCode ErrorIsFolder() noexcept { return ERROR_ACCESS_DENIED; }
TErrorCode ErrorNotFolder() noexcept { return ERROR_DIRECTORY; }
TErrorCode ErrorNotRegular() noexcept { return ERROR_INVALID_PARAMETER; }

// ---- files -----------------------------------------------------------------

TFileHandle OpenFile(const std::string& Path, TOpenMode Mode) {
    const DWORD share = Mode == TOpenMode::ReadDenyWrite ? FILE_SHARE_READ : 0;
    const HANDLE handle = ::CreateFileW(SystemPath(Path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail();
    return FromHandle(handle);
}

TFileHandle CreateNewFile(const std::string& Path) {
    // The default security of the folder it is in: in the user's profile,
    // the user's alone.
    const HANDLE handle = ::CreateFileW(SystemPath(Path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail();
    return FromHandle(handle);
}

bool CloseFile(TFileHandle Handle) noexcept {
    if (Handle == kNoFile) return true;
    if (::CloseHandle(AsHandle(Handle))) return true;
    Fail();
    return false;
}

std::int64_t ReadFile(TFileHandle Handle, void* Buffer, std::size_t Count) noexcept {
    DWORD done = 0;
    const DWORD wanted = Count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(Count);
    if (::ReadFile(AsHandle(Handle), Buffer, wanted, &done, nullptr)) return done;
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    Fail();
    return -1;
}

std::int64_t WriteFile(TFileHandle Handle, const void* Buffer, std::size_t Count) noexcept {
    DWORD done = 0;
    const DWORD wanted = Count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(Count);
    if (::WriteFile(AsHandle(Handle), Buffer, wanted, &done, nullptr)) return done;
    Fail();
    return -1;
}

std::int64_t SeekFile(TFileHandle Handle, std::int64_t Offset, int Origin) noexcept {
    LARGE_INTEGER distance;
    distance.QuadPart = Offset;
    LARGE_INTEGER position;
    const DWORD method = Origin == 0 ? FILE_BEGIN : Origin == 1 ? FILE_CURRENT : FILE_END;
    if (::SetFilePointerEx(AsHandle(Handle), distance, &position, method)) return position.QuadPart;
    Fail();
    return -1;
}

std::int64_t FileSize(TFileHandle Handle) noexcept {
    LARGE_INTEGER size;
    if (::GetFileSizeEx(AsHandle(Handle), &size)) return size.QuadPart;
    Fail();
    return -1;
}

bool SetFileSize(TFileHandle Handle, std::int64_t Size) noexcept {
    const std::int64_t position = SeekFile(Handle, 0, 1);
    if (position < 0 || SeekFile(Handle, Size, 0) < 0) return false;
    const bool done = ::SetEndOfFile(AsHandle(Handle)) != 0;
    if (!done) Fail();
    SeekFile(Handle, position, 0);
    return done;
}

bool FlushFile(TFileHandle Handle) noexcept {
    if (::FlushFileBuffers(AsHandle(Handle))) return true;
    Fail();
    return false;
}

bool IsFile(const std::string& Path) {
    const std::wstring path = SystemPath(Path);
    // Opened for its attributes only, which a file held open without sharing
    // still allows; links are followed to what they point at.
    const HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (::GetLastError() != ERROR_SHARING_VIOLATION) {
            Fail();  // the reason nothing could be looked at
            return false;
        }
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool file =
        ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    ::CloseHandle(handle);
    return file;
}

bool RemoveFile(const std::string& Path) noexcept {
    if (::DeleteFileW(SystemPath(Path).c_str())) return true;
    Fail();
    return false;
}

bool RenameFile(const std::string& From, const std::string& To) {
    // One rename that replaces the target, written through to the disk
    // before it returns.
    if (::MoveFileExW(SystemPath(From).c_str(), SystemPath(To).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    Fail();
    return false;
}

// MOVEFILE_WRITE_THROUGH has made every rename durable already.
bool SyncFolder(const std::string&) noexcept { return true; }

// ---- for tests only (files_testing.h) ----------------------------------------

TFileHandle CreateOrTruncateFile(const std::string& Path) {
    // No sharing: while the file is open, nobody else opens it.
    const HANDLE handle = ::CreateFileW(SystemPath(Path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail();
    return FromHandle(handle);
}

// ---- one holder at a time --------------------------------------------------

TFileHandle LockFolder(const std::string& Folder, const std::string& LockFileName, bool& HeldByAnother,
                       TFileHandle& Companion) {
    Companion = kNoFile;
    HeldByAnother = false;
    std::string lockFile = Folder;
    if (!lockFile.empty() && !IsPathSeparator(lockFile.back())) lockFile += PathSeparator();
    const std::wstring path = SystemPath(lockFile + LockFileName);
    // Others may open the file; the lock on its first byte is what counts.
    // Without FILE_SHARE_DELETE nobody can delete or rename it while it is
    // held, so a second Kestrin always meets this lock.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        handle =
            ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Fail();
        return kNoFile;
    }
    // Locks belong to the handle: a second handle of this process is refused
    // too, and Windows releases the lock when the process ends.
    OVERLAPPED at{};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = ::GetLastError();
        HeldByAnother = error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION;
        ::CloseHandle(handle);
        Fail(error);
        return kNoFile;
    }
    return FromHandle(handle);
}

bool IsPathSeparator(char c) noexcept { return c == '\\' || c == '/'; }
char PathSeparator() noexcept { return '\\'; }

bool CreateFolders(const std::string& Folder) {
    // The part that is never created: a drive ("C:"), the "\\?\" prefix, or
    // a network share ("\\server\share").
    std::size_t start = 0;
    if (Folder.rfind("\\\\?\\", 0) == 0) start = 4;
    if (Folder.size() >= start + 2 && Folder[start + 1] == ':') {
        start += 2;
    } else if (start == 0 && Folder.size() >= 2 && IsPathSeparator(Folder[0]) && IsPathSeparator(Folder[1])) {
        int separators = 0;
        start = 2;
        while (start < Folder.size() && (!IsPathSeparator(Folder[start]) || ++separators < 2)) ++start;
    }
    std::size_t end = start;
    while (end < Folder.size()) {
        while (end < Folder.size() && IsPathSeparator(Folder[end])) ++end;
        while (end < Folder.size() && !IsPathSeparator(Folder[end])) ++end;
        const std::wstring part = SystemPath(Folder.substr(0, end));
        if (part.empty()) continue;
        // The user's profile decides the new folder's permissions.
        if (::CreateDirectoryW(part.c_str(), nullptr)) continue;
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(part.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            Fail(ERROR_DIRECTORY);
            return false;
        }
        Fail(error);
        return false;
    }
    return true;
}

// ---- environment -----------------------------------------------------------

std::string GetEnv(const char* Name) {
    const std::wstring name = Widen(Name);
    const DWORD needed = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (needed == 0) return std::string();
    std::wstring value(needed, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(name.c_str(), value.data(), needed);
    if (n == 0 || n >= needed) return std::string();
    return Narrow(value.data(), n);
}

void SetEnv(const char* Name, const char* Value) {
    const std::wstring name = Widen(Name);
    if (Value == nullptr) {
        ::SetEnvironmentVariableW(name.c_str(), nullptr);
    } else {
        const std::wstring value = Widen(Value);
        ::SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
}

std::string HomeFolder() { return GetEnv("USERPROFILE"); }

// ---- memory ----------------------------------------------------------------

void SecureZero(void* Data, std::size_t n) noexcept {
    if (Data == nullptr || n == 0) return;
    ::SecureZeroMemory(Data, n);
}

void AdviseHugePages(void*, std::size_t) noexcept {}

namespace {

// Leaving pages out of crash dumps: kernel32 has the calls from Windows 10 on,
// but MinGW-w64's werapi.h does not declare them and Wine lacks them, so they
// are looked up once (null where missing).
using TExcludeBlock = HRESULT(WINAPI*)(const void* Address, DWORD Size);
using TIncludeBlock = HRESULT(WINAPI*)(const void* Address);
struct TDumpExclusion {
    TExcludeBlock Exclude = nullptr;
    TIncludeBlock Include = nullptr;
};

const TDumpExclusion& DumpExclusion() noexcept {
    static const TDumpExclusion calls = [] {
        TDumpExclusion found;
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        if (kernel == nullptr) return found;
        found.Exclude = reinterpret_cast<TExcludeBlock>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "WerRegisterExcludedMemoryBlock")));
        found.Include = reinterpret_cast<TIncludeBlock>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "WerUnregisterExcludedMemoryBlock")));
        return found;
    }();
    return calls;
}

}  // namespace

std::size_t TSecretPages::SizeFor(std::size_t MinSize) noexcept {
    SYSTEM_INFO system;
    ::GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    return (MinSize + page - 1) / page * page;
}

TSecretPages::TSecretPages(std::size_t MinSize) {
    const std::size_t size = SizeFor(MinSize);
    void* data = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (data == nullptr) throw std::bad_alloc();
    // Kept out of the page file as far as the working set allows; beyond it
    // the pages are ordinary ones.
    ::VirtualLock(data, size);
    // Best effort, as the lock: a refused exclusion is not an error.
    if (DumpExclusion().Exclude != nullptr && DumpExclusion().Include != nullptr)
        DumpExclusion().Exclude(data, static_cast<DWORD>(size > MAXDWORD ? MAXDWORD : size));
    FData = static_cast<uint8_t*>(data);
    FSize = size;
}

void TSecretPages::Release() noexcept {
    if (FData == nullptr) return;
    SecureZero(FData, FSize);
    if (DumpExclusion().Exclude != nullptr && DumpExclusion().Include != nullptr) DumpExclusion().Include(FData);
    ::VirtualUnlock(FData, FSize);
    ::VirtualFree(FData, 0, MEM_RELEASE);
    FData = nullptr;
    FSize = 0;
}

void HardenProcess() noexcept {
    // Error reports of a crash carry no heap (where the password and the
    // text live), and no fault dialog offers to send one.
    ::WerSetFlags(WER_FAULT_REPORTING_FLAG_NOHEAP);
    ::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX);
}

}  // namespace kestrin::platform
