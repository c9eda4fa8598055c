// Paths at the Win32 calls, for the Windows code beside win32.cpp (the
// save's file-system calls): the one conversion both use. Windows only.
#pragma once

#include <string>

namespace kestrin::platform {

// Path (UTF-8) as the Win32 calls take it: UTF-16, and near or past MAX_PATH
// made absolute with the prefix that lifts the length limit ("\\?\", or
// "\\?\UNC\" for a network path "\\server\share").
std::wstring SystemPath(const std::string& Path);
// A path or name from the system as UTF-8. Never fails on a name that is not
// valid UTF-16: an unpaired surrogate becomes U+FFFD.
std::string PathFromSystem(const std::wstring& Path);

}  // namespace kestrin::platform
