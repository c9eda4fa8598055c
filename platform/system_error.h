// The operating system's error codes and their text, the one piece of error
// reporting that differs between systems.
#pragma once

#include <string>

namespace kestrin::platform {

// errno on POSIX systems, GetLastError() on Windows.
using TErrorCode = unsigned long;

// The code of the last failed system call of this thread.
TErrorCode LastError() noexcept;

// The system's own text for Code, in the system's language where it has one,
// as UTF-8 and without a trailing line break or full stop added.
std::string ErrorText(TErrorCode Code);

// Records Code as this thread's last failure (for code that makes system
// calls of its own beside this library's).
void RecordError(TErrorCode Code) noexcept;

// Codes for conditions that the portable code names itself.
TErrorCode ErrorNotFound() noexcept;     // nothing at the path
TErrorCode ErrorExists() noexcept;       // something at a path that was to be new
TErrorCode ErrorInterrupted() noexcept;  // a call cut short by a signal (none on Windows)
TErrorCode ErrorIsFolder() noexcept;     // a folder where a file was expected
TErrorCode ErrorNotFolder() noexcept;    // a file where a folder was expected
TErrorCode ErrorNotRegular() noexcept;   // a device, pipe or socket where a file was expected

}  // namespace kestrin::platform
