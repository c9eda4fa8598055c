#include "storage/data_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "crypto/errors.h"
#include "crypto/stream.h"

namespace kestrin {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool IsSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// The folder with exactly one trailing separator.
std::string WithOneTrailingSeparator(std::string folder) {
    while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
    folder += '/';
    return folder;
}

#ifndef _WIN32
std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    // Without HOME the path would start at the root of the file system:
    // take the account's home folder instead.
    if (const passwd* account = ::getpwuid(::getuid()); account != nullptr && account->pw_dir)
        return account->pw_dir;
    return home;
}
#endif

}  // namespace

std::string ObterPastaLocalAppData() {
    std::string folder = Env("LOCALAPPDATA");
    if (folder.empty()) {
        const std::string profile = Env("USERPROFILE");
        if (!profile.empty()) folder = WithOneTrailingSeparator(profile) + "AppData/Local";
    }
#ifndef _WIN32
    if (folder.empty()) {
        // Relative values of XDG_DATA_HOME are invalid and ignored.
        const std::string xdg = Env("XDG_DATA_HOME");
        if (!xdg.empty() && xdg.front() == '/') folder = xdg;
    }
    if (folder.empty()) folder = WithOneTrailingSeparator(HomeFolder()) + ".local/share";
#endif
    return WithOneTrailingSeparator(folder);
}

std::string ObterCaminhoArquivoKestrin(const std::string& ANomeArquivo) {
    return ObterPastaLocalAppData() + "lumetrica/kestrin/" + ANomeArquivo;
}

bool FileExists(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void CriarPastaDoArquivo(const std::string& Path) {
    const std::size_t cut = Path.find_last_of('/');
    if (cut == std::string::npos || cut == 0) return;  // the current folder or the root
    const std::string folder = Path.substr(0, cut);

    // Walk the folder's path from the top, creating what is missing.
    std::size_t end = 0;
    while (end != std::string::npos) {
        end = folder.find('/', end + 1);
        const std::string part = folder.substr(0, end);
        if (part.empty() || part.back() == '/') continue;  // repeated separators
        if (::mkdir(part.c_str(), 0700) == 0) {
            // The umask may have taken bits away; the folder is the owner's alone.
            ::chmod(part.c_str(), 0700);
            continue;
        }
        const int error = errno;
        struct stat st {};
        if (error == EEXIST && ::stat(part.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            throw EFCreateError(Path, SystemErrorText(ENOTDIR));
        }
        throw EFCreateError(Path, SystemErrorText(error));
    }
}

}  // namespace kestrin
