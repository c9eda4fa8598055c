#include "storage/data_folder.h"

#include <initializer_list>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "streams/errors.h"

namespace kestrin {

namespace {

// The folder with exactly one trailing separator.
std::string WithOneTrailingSeparator(std::string folder) {
    while (!folder.empty() && platform::IsPathSeparator(folder.back())) folder.pop_back();
    folder += platform::PathSeparator();
    return folder;
}

// "AppData/Local" or "lumetrica/kestrin/" with this system's separator.
std::string Joined(std::initializer_list<const char*> parts, bool trailing) {
    std::string path;
    for (const char* part : parts) {
        if (!path.empty()) path += platform::PathSeparator();
        path += part;
    }
    if (trailing) path += platform::PathSeparator();
    return path;
}

}  // namespace

std::string ObterPastaLocalAppData() {
    std::string folder = platform::GetEnv("LOCALAPPDATA");
    if (folder.empty()) {
        const std::string profile = platform::GetEnv("USERPROFILE");
        // On Windows the rule holds as it stands, also with USERPROFILE empty.
        if (!profile.empty() || platform::PathSeparator() == '\\')
            folder = WithOneTrailingSeparator(profile) + Joined({"AppData", "Local"}, false);
    }
    // Where the system's separator is "/", the Linux places come next.
    if (folder.empty() && platform::PathSeparator() == '/') {
        // Relative values of XDG_DATA_HOME are invalid and ignored.
        const std::string xdg = platform::GetEnv("XDG_DATA_HOME");
        if (!xdg.empty() && xdg.front() == '/') folder = xdg;
        if (folder.empty()) folder = WithOneTrailingSeparator(platform::HomeFolder()) + ".local/share";
    }
    return WithOneTrailingSeparator(folder);
}

std::string ObterCaminhoArquivoKestrin(const std::string& ANomeArquivo) {
    return ObterPastaLocalAppData() + Joined({"lumetrica", "kestrin"}, true) + ANomeArquivo;
}

bool FileExists(const std::string& Path) { return platform::IsFile(Path); }

void CreateFolderFor(const std::string& Path) {
    std::size_t cut = Path.size();
    while (cut > 0 && !platform::IsPathSeparator(Path[cut - 1])) --cut;
    while (cut > 0 && platform::IsPathSeparator(Path[cut - 1])) --cut;
    if (cut == 0) return;  // the current folder or the root
    if (!platform::CreateFolders(Path.substr(0, cut)))
        throw EFCreateError(Path, platform::ErrorText(platform::LastError()));
}

}  // namespace kestrin
