// The parts of files.h that are the same on every system, built on the
// system's own calls in posix.cpp or win32.cpp.
#include "platform/files.h"

namespace kestrin::platform {

namespace {

// Where the last separator of Path stands (npos when there is none).
std::size_t LastSeparator(const std::string& Path) {
    for (std::size_t i = Path.size(); i > 0; --i)
        if (IsPathSeparator(Path[i - 1])) return i - 1;
    return std::string::npos;
}

}  // namespace

std::string FolderOf(const std::string& Path) {
    const std::size_t cut = LastSeparator(Path);
    if (cut == std::string::npos) return ".";
    if (cut == 0) return std::string(1, Path[0]);
    return Path.substr(0, cut);
}

std::string NameOf(const std::string& Path) {
    const std::size_t cut = LastSeparator(Path);
    return cut == std::string::npos ? Path : Path.substr(cut + 1);
}

bool ReplaceFile(const std::string& From, const std::string& To) {
    if (!RenameFile(From, To)) return false;
    SyncFolder(FolderOf(To));
    return true;
}

}  // namespace kestrin::platform
