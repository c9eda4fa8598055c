// The master password reader on arbitrary files: the input is written as the
// file and read back. Expected outcomes are a password or "Stream read
// error"; nothing else may escape, and nothing may be reserved beyond what
// the file holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "storage/master_password_file.h"
#include "streams/errors.h"

namespace kestrin::test {

namespace {

const std::string& FilePath() {
    static const std::string path = "/tmp/kestrin-fuzz-senha-" + std::to_string(::getpid()) + ".dat";
    return path;
}

}  // namespace

}  // namespace kestrin::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrin::test;
    FILE* f = std::fopen(FilePath().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        const std::string password = kestrin::ReadPasswordFile(FilePath(), "LuminaGateWord4567?");
        if (password.size() + 4 > ((size + 7) / 8) * 8) __builtin_trap();  // more than the file held
    } catch (const kestrin::EReadError&) {
    }
    return 0;
}
