// The file-system operations of a save on Windows. A temporary file is made
// with a fresh name beside the target and opened without sharing, which also
// keeps other saves' clean-up away from it; the finished file is flushed
// (FlushFileBuffers) and moved over the target with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Windows has no
// unnamed files, so CreateUnnamed always fails and a named file is used.
#include "streams/safe_file_stream.h"

#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/win32_paths.h"

// After the project's headers: their names must not meet the macros of <windows.h>.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace kestrin {

namespace {

int Failed() {
    platform::RecordError(::GetLastError());
    return -1;
}

int Failed(DWORD code) {
    platform::RecordError(code);
    return -1;
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The path of the file open at handle, links and junctions resolved, in the
// usual form ("C:\..." or "\\server\share\..."); empty when the system
// cannot say.
std::wstring FinalPath(HANDLE handle) {
    const DWORD needed = ::GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed == 0) return std::wstring();
    std::wstring path(needed, L'\0');
    const DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(), needed, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= needed) return std::wstring();
    path.resize(n);
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

}  // namespace

bool TSaveFileSystem::ResolveTarget(const std::string& FileName, std::string& Target) {
    // Absolute, with "/" turned into "\" and "." and ".." resolved.
    const std::wstring path = platform::SystemPath(FileName);
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return Failed() == 0;
    std::wstring full(needed, L'\0');
    const DWORD n = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (n == 0 || n >= needed) return Failed() == 0;
    full.resize(n);
    // A symbolic link (or junction) at the path is followed to the file it
    // names, which is replaced while the link stays, as on POSIX systems. A
    // link whose file cannot be reached is not replaced by a plain file: the
    // save is refused.
    const std::wstring systemPath = platform::SystemPath(platform::PathFromSystem(full));
    const HANDLE file = ::CreateFileW(systemPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        const std::wstring final = FinalPath(file);
        ::CloseHandle(file);
        if (!final.empty()) full = final;
    } else {
        const DWORD error = ::GetLastError();
        const DWORD link = ::GetFileAttributesW(systemPath.c_str());
        if (link != INVALID_FILE_ATTRIBUTES && (link & FILE_ATTRIBUTE_REPARSE_POINT)) {
            const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
            return Failed(missing ? ERROR_CANT_RESOLVE_FILENAME : error) == 0;
        }
    }
    const DWORD attributes = ::GetFileAttributesW(platform::SystemPath(platform::PathFromSystem(full)).c_str());
    // A folder at the path: Windows' own answer to writing one.
    if (full.back() == L'\\' || (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)))
        return Failed(ERROR_ACCESS_DENIED) == 0;
    Target = platform::PathFromSystem(full);
    return true;
}

int TSaveFileSystem::CheckReadWrite(const std::string& Path) {
    const std::wstring path = platform::SystemPath(Path);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return Failed(error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error);
    }
    // Read-only: Windows refuses to write it in place, so it is not replaced
    // either (checked here as well, since a rename may pass where the
    // system's own check is skipped, as under Wine as root).
    if (attributes & FILE_ATTRIBUTE_READONLY) return Failed(ERROR_ACCESS_DENIED);
    // Held open by another program, or not this user's to write: Windows
    // names the reason.
    const HANDLE probe =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return Failed();
    ::CloseHandle(probe);
    return 0;
}

std::intptr_t TSaveFileSystem::CreateUnnamed(const std::string&) {
    platform::RecordError(ERROR_NOT_SUPPORTED);
    return platform::kNoFile;
}

std::intptr_t TSaveFileSystem::CreateNamed(const std::string& Path) {
    // No sharing: while the save runs nobody else opens the file.
    return platform::CreateNewFile(Path);
}

int TSaveFileSystem::NameUnnamed(std::intptr_t, const std::string&) { return Failed(ERROR_FILE_NOT_FOUND); }

void TSaveFileSystem::StartWriteBack(std::intptr_t, int64_t, int64_t) {}

// Reads keep coming through the system's cache: a handle opened for
// unbuffered reads would need sharing that the writing handle refuses.
void TSaveFileSystem::ReadFromDisk(std::intptr_t) {}

int64_t TSaveFileSystem::ReadAt(std::intptr_t Handle, void* Buffer, std::size_t Count, int64_t Offset) {
    // An offset read moves the file's position: it is put back after.
    const int64_t position = platform::SeekFile(Handle, 0, 1);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(Offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(Offset) >> 32);
    DWORD done = 0;
    const DWORD wanted = Count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(Count);
    const bool read = ::ReadFile(AsHandle(Handle), Buffer, wanted, &done, &at) != 0;
    const DWORD error = ::GetLastError();
    if (position >= 0) platform::SeekFile(Handle, position, 0);
    if (read) return done;
    if (error == ERROR_HANDLE_EOF) return 0;
    return Failed(error);
}

// A second handle would keep the file open, and Windows does not move an
// open file over its target: none is made. Until the rename the file has no
// sharing, which keeps other saves' clean-up away from it.
std::intptr_t TSaveFileSystem::Duplicate(std::intptr_t) { return platform::kNoFile; }

void TSaveFileSystem::Discard(std::intptr_t Handle, const std::string& Path) {
    if (Handle != platform::kNoFile) Close(Handle);
    Remove(Path);
}

std::vector<std::string> TSaveFileSystem::Names(const std::string& Folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    const HANDLE search = ::FindFirstFileW(platform::SystemPath(Folder + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        names.push_back(platform::PathFromSystem(entry.cFileName));
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return names;
}

void TSaveFileSystem::RemoveIfUnused(const std::string& Path) {
    // Opened without sharing, which fails while a running save holds the
    // file open; saves never open an existing temporary file again, so the
    // file is unused from then on.
    const std::wstring path = platform::SystemPath(Path);
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info;
    const bool file = ::GetFileInformationByHandle(handle, &info) &&
                      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    ::CloseHandle(handle);
    if (file) ::DeleteFileW(path.c_str());
}

}  // namespace kestrin
