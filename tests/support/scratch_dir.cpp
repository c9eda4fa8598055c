/*
 * Gives tests UTF-8 paths, a private scratch folder, scoped environment variables and whole-file
 * reads and writes. ScratchDir creates a new randomly named folder under the system temp folder,
 * and on destruction it gives the owner full permissions throughout the tree before removing it.
 * ScopedEnv keeps the variable's old value and puts it back in its destructor.
 */
#include "tests/support/scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/environment.h"

namespace kestrin::test {

std::filesystem::path Utf8Path(const std::string& path) {
    // Building the path from a u8string makes the library read the bytes as UTF-8 and not in the
    // native narrow encoding.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string Utf8Name(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

ScratchDir::ScratchDir() {
    // A fresh folder that did not exist (as mkdtemp makes one).
    static std::mt19937_64 random{std::random_device{}()};
    // create_directory returns false when the name exists, so a clash just draws a new name; 100
    // failed attempts throw.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "kestrin-test-";
        // Six draws from 36 characters give 36^6 names, about 2.2 billion.
        for (int i = 0; i < 6; ++i) name += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
        std::error_code ec;
        if (std::filesystem::create_directory(folder, ec)) {
            // Limits the folder to its owner; a failure here is ignored.
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
            FPath = Utf8Name(folder);
            return;
        }
    }
    throw std::runtime_error("no scratch folder");
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Folders a test made unreadable must be opened up again to be removed.
    const std::filesystem::path root = Utf8Path(FPath);
    // The root is opened first so that the iterator can enter it. Symlinks are skipped because
    // permissions follows a link and would change its target.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    // The error_code overloads keep the destructor from throwing; whatever still fails is left on
    // the disk.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(root, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : FName(std::move(name)) {
    const std::string old = platform::GetEnv(FName.c_str());
    // An empty value counts as unset, so the destructor then unsets the variable instead of
    // setting it empty.
    if (!old.empty()) FOld = old;
    platform::SetEnv(FName.c_str(), value ? value->c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() { platform::SetEnv(FName.c_str(), FOld ? FOld->c_str() : nullptr); }

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(Utf8Path(path), std::ios::binary);
    // A missing or unreadable file throws instead of giving empty bytes.
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    // trunc replaces any earlier content of the file.
    std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    // Unlike FilesIn, this lists every kind of entry, subfolders included, and converts the names
    // with string() in the native narrow encoding.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace kestrin::test
