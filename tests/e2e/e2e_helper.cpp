// Test helper for the desktop session test. Prints bytes as lowercase hex on
// one line, so the test script compares them exactly:
//
//   kestrin_e2e_helper decrypt FILE PASSWORD   every byte that Kestrin's own
//                                              decrypting stream gives for FILE
//                                              under PASSWORD (zero fill included)
//   kestrin_e2e_helper decrypt-master FILE     the same under the program's
//                                              built-in key phrase
//   kestrin_e2e_helper clipboard               the X clipboard's text, UTF-8
//
// Exit code 0 on success, 1 on an error (its message on stderr), 2 on misuse.
#include <QClipboard>
#include <QGuiApplication>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "crypto/blowfish_stream.h"
#include "crypto/stream.h"
#include "kestrin_config.h"

namespace {

void PrintHex(const std::string& Bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string line;
    line.reserve(Bytes.size() * 2 + 1);
    for (const char c : Bytes) {
        const auto b = static_cast<unsigned char>(c);
        line += kDigits[b >> 4];
        line += kDigits[b & 0x0F];
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

std::string DecryptFile(const std::string& Path, const std::string& KeyPhrase) {
    kestrin::TFileStream file(Path, kestrin::TFileMode::fmOpenRead);
    kestrin::TBlowFishDeCryptStream decryptor(KeyPhrase, file);
    std::string plain;
    char buffer[2048];
    for (;;) {
        const int32_t got = decryptor.Read(buffer, sizeof buffer);
        if (got <= 0) break;
        plain.append(buffer, static_cast<std::size_t>(got));
    }
    return plain;
}

int Usage() {
    std::fputs("usage: kestrin_e2e_helper decrypt FILE PASSWORD | decrypt-master FILE | clipboard\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    try {
        if (command == "decrypt" && argc == 4) {
            PrintHex(DecryptFile(argv[2], argv[3]));
            return 0;
        }
        if (command == "decrypt-master" && argc == 3) {
            const std::string chave(KESTRIN_CHAVE_MESTRA, sizeof(KESTRIN_CHAVE_MESTRA) - 1);
            PrintHex(DecryptFile(argv[2], chave));
            return 0;
        }
        if (command == "clipboard" && argc == 2) {
            QGuiApplication app(argc, argv);
            PrintHex(QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString());
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrin_e2e_helper: %s\n", error.what());
        return 1;
    }
    return Usage();
}
