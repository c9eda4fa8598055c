/*
 * Records everything under a folder as a map from each entry's path, relative to the folder, to a
 * string holding its lstat mode and then its link target or its whole file contents. BytesLost
 * compares two such records and sums the recorded sizes of earlier entries that are missing or
 * changed; entries that appear only later add nothing.
 */
#include "tests/hostile/snapshot.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kestrin::test {

std::map<std::string, std::string> Snapshot(const std::string& Folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder)) {
        const std::string path = entry.path().string();
        // lstat describes a symlink itself rather than the thing it points to.
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::string what = std::to_string(st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            what += " -> ";
            what += std::filesystem::read_symlink(entry.path()).string();
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            what += ' ';
            what.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // For Folder "/tmp/d", entry "/tmp/d/a" becomes the key "/a".
        entries[path.substr(Folder.size())] = what;
    }
    return entries;
}

std::size_t BytesLost(const std::map<std::string, std::string>& Before,
                      const std::map<std::string, std::string>& After) {
    std::size_t lost = 0;
    for (const auto& [name, what] : Before) {
        const auto found = After.find(name);
        // The size counted is the whole recorded string, so a file "x" with mode 33188, recorded
        // as "33188 x", counts 7 bytes.
        if (found == After.end() || found->second != what) lost += what.size();
    }
    return lost;
}

}  // namespace kestrin::test
