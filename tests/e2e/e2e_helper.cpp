// Test helper for the desktop session test. Prints bytes as lowercase hex on
// one line, so the test script compares them exactly:
//
//   kestrin_e2e_helper decrypt FILE PASSWORD   every byte that Kestrin's own
//                                              decrypting stream gives for FILE
//                                              under PASSWORD (zero fill included)
//   kestrin_e2e_helper decrypt-master FILE     the same under the program's
//                                              built-in key phrase
//   kestrin_e2e_helper encrypt HEX PASSWORD    what Kestrin's codec writes for
//                                              the bytes HEX under PASSWORD
//   kestrin_e2e_helper encrypt-master HEX      the same under the key phrase
//   kestrin_e2e_helper clipboard               the X clipboard's text, UTF-8
//   kestrin_e2e_helper keymap TEXT             binds every character of TEXT
//                                              that the keyboard map lacks to a
//                                              spare key (with its upper-case
//                                              form on Shift), for good
//
// Exit code 0 on success, 1 on an error (its message on stderr), 2 on misuse.
#include <QClipboard>
#include <QGuiApplication>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "kestrin_config.h"
#include "streams/blowfish_stream.h"
#include "streams/stream.h"

namespace kestrin::test {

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

std::string FromHex(const std::string& Hex) {
    if (Hex.size() % 2 != 0) throw std::runtime_error("odd number of hex digits");
    std::string bytes;
    for (std::size_t i = 0; i < Hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(Hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// What Kestrin's codec writes for these bytes: the blocks encrypted, the last
// one completed with zero bytes.
std::string EncryptBytes(const std::string& Plain, const std::string& KeyPhrase) {
    kestrin::TMemoryStream memory;
    {
        kestrin::TBlowFishEncryptStream encryptor(KeyPhrase, memory);
        encryptor.Write(Plain.data(), static_cast<int32_t>(Plain.size()));
    }  // the last block is flushed when the stream goes
    return std::string(reinterpret_cast<const char*>(memory.Memory()), memory.SizeBytes());
}

// xdotool types a character that the keyboard map lacks by binding it to a
// spare key for that one keystroke and undoing the binding right after; a
// busy program may look the key up after the undo and see nothing. With the
// characters bound for good beforehand, xdotool types them as plain keys.
int BindCharacters(const std::string& Text) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("kestrin_e2e_helper: cannot open the display\n", stderr);
        return 1;
    }
    int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    const int count = maxKeycode - minKeycode + 1;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), count, &perKeycode);

    std::set<KeySym> present;
    std::vector<int> spare;
    for (int k = 0; k < count; ++k) {
        bool empty = true;
        for (int i = 0; i < perKeycode; ++i) {
            const KeySym sym = map[k * perKeycode + i];
            if (sym != NoSymbol) {
                present.insert(sym);
                empty = false;
            }
        }
        if (empty) spare.push_back(minKeycode + k);
    }
    XFree(map);

    int bound = 0;
    for (const char32_t c : QString::fromStdString(Text).toUcs4()) {
        if (c < 0x80) continue;
        // Latin-1 characters have keysyms of their own value; others the
        // Unicode keysym range.
        const KeySym sym = (c >= 0xA0 && c <= 0xFF) ? c : 0x01000000 + c;
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(sym, &lower, &upper);
        if (present.count(sym) != 0) continue;
        if (bound == static_cast<int>(spare.size())) {
            std::fputs("kestrin_e2e_helper: no spare key left\n", stderr);
            XCloseDisplay(display);
            return 1;
        }
        std::vector<KeySym> syms(static_cast<std::size_t>(perKeycode), NoSymbol);
        syms[0] = lower;
        if (perKeycode > 1) syms[1] = upper;
        XChangeKeyboardMapping(display, spare[static_cast<std::size_t>(bound++)], perKeycode, syms.data(), 1);
        present.insert(lower);
        present.insert(upper);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

int Usage() {
    std::fputs(
        "usage: kestrin_e2e_helper decrypt FILE PASSWORD | decrypt-master FILE"
        " | encrypt HEX PASSWORD | encrypt-master HEX | clipboard"
        " | keymap TEXT\n",
        stderr);
    return 2;
}

}  // namespace

}  // namespace kestrin::test

int main(int argc, char* argv[]) {
    using namespace kestrin::test;
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    try {
        if (command == "decrypt" && argc == 4) {
            PrintHex(DecryptFile(argv[2], argv[3]));
            return 0;
        }
        if (command == "decrypt-master" && argc == 3) {
            const std::string keyPhrase(KESTRIN_CHAVE_MESTRA, sizeof(KESTRIN_CHAVE_MESTRA) - 1);
            PrintHex(DecryptFile(argv[2], keyPhrase));
            return 0;
        }
        if (command == "encrypt" && argc == 4) {
            PrintHex(EncryptBytes(FromHex(argv[2]), argv[3]));
            return 0;
        }
        if (command == "encrypt-master" && argc == 3) {
            const std::string keyPhrase(KESTRIN_CHAVE_MESTRA, sizeof(KESTRIN_CHAVE_MESTRA) - 1);
            PrintHex(EncryptBytes(FromHex(argv[2]), keyPhrase));
            return 0;
        }
        if (command == "clipboard" && argc == 2) {
            QGuiApplication app(argc, argv);
            PrintHex(QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString());
            return 0;
        }
        if (command == "keymap" && argc == 3) return BindCharacters(argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrin_e2e_helper: %s\n", error.what());
        return 1;
    }
    return Usage();
}
