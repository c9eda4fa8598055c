// A scratch folder removed with its content at the end of a test, and an
// environment variable set for the length of a test.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace kestrin::test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return FPath; }
    // Path + "/" + name.
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

class ScopedEnv {
public:
    // value nullopt unsets the variable.
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string FName;
    std::optional<std::string> FOld;
};

// A UTF-8 path as the standard library takes it, on every system; and back.
std::filesystem::path Utf8Path(const std::string& path);
std::string Utf8Name(const std::filesystem::path& path);

// Whole-file helpers (UTF-8 paths).
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The names of the entries directly in folder.
std::set<std::string> Names(const std::string& folder);

}  // namespace kestrin::test
