// File calls that only tests use, kept out of files.h so that nothing in the
// program can call them by mistake.
#pragma once

#include <string>

#include "platform/files.h"

namespace kestrin::platform {

// Creates the file at Path, or cuts an existing one to 0 bytes, for reading
// and writing. A file created here is the user's alone (on POSIX systems
// 0600 whatever the umask; an existing file keeps its permissions). On
// Windows no other program may open the file while it is open; POSIX
// systems have no such share modes.
TFileHandle CreateOrTruncateFile(const std::string& Path);

}  // namespace kestrin::platform
