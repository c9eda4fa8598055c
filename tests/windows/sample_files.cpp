// Writes, or checks, the three kinds of file for fixed inputs with
// non-ASCII passwords and text: the master password file, the content file
// and a backup; and a protected master password file and content file,
// whose bytes differ from run to run by design (salt, nonces). Built for
// Linux and for Windows, so that tests/windows/same_bytes.sh can compare the
// bytes each system writes and have each build read the other's files.
//   kestrin_sample_files write FOLDER | check FOLDER
#include <cstdio>
#include <string>

#include "storage/content_codec.h"
#include "storage/master_password_file.h"
#include "storage/protected_format.h"
#include "storage/protected_format_testing.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scripted_dialogs.h"

namespace kestrin::test {

namespace {

const char* const kKeyPhrase = "LuminaGateWord4567?";
const std::string kPassword = "s\xC3\xA9nha \xC3\xA7 \xF0\x9F\x98\x80";  // "sénha ç 😀"
const std::string kBackupPassword = "c\xC3\xB3pia";                      // "cópia"
const std::u16string kText = u"Conta: jo\u00e3o@exemplo\nSenha: \u00e7\u00e9\u00e3 \U0001F511\n\nfim";
const std::u16string kBackupText = u"\u00c1rvore \u4e2d\u6587\nsegunda linha";

}  // namespace

}  // namespace kestrin::test

int main(int argc, char** argv) {
    using namespace kestrin::test;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s write|check FOLDER\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string folder = std::string(argv[2]) + "/";
    ScriptedDialogs dialogs;
    try {
        if (mode == "write") {
            kestrin::WritePasswordFile(folder + "senha_app.dat", kPassword, kKeyPhrase);
            FakeMemo text(kText);
            kestrin::EncriptarParaArquivo(text, folder + "contend.dat", kPassword, dialogs);
            FakeMemo backup(kBackupText);
            kestrin::EncriptarParaArquivo(backup, folder + "backup.dat", kBackupPassword, dialogs);
            const kestrin::TProtectedKey key = kestrin::TProtectedKey::Derive(
                kPassword, kestrin::NewKeySource(kestrin::kTestKdf), kestrin::kTestKdfBounds);
            kestrin::WritePasswordVerifier(folder + "protected_senha_app.dat", key);
            kestrin::WriteProtectedText(text, folder + "protected_contend.dat", key);
            return 0;
        }
        int failures = 0;
        if (kestrin::ReadPasswordFile(folder + "senha_app.dat", kKeyPhrase) != kPassword) {
            std::fprintf(stderr, "senha_app.dat: another password\n");
            ++failures;
        }
        FakeMemo text;
        kestrin::DecriptarDeArquivo(text, folder + "contend.dat", kPassword, dialogs);
        if (text.Text != kText + u"\n") {
            std::fprintf(stderr, "contend.dat: another text\n");
            ++failures;
        }
        FakeMemo backup;
        kestrin::DecriptarDeArquivo(backup, folder + "backup.dat", kBackupPassword, dialogs);
        if (backup.Text != u"\u00c1rvore \u4e2d\u6587\nsegunda linha\n") {
            std::fprintf(stderr, "backup.dat: another text\n");
            ++failures;
        }
        kestrin::TProtectedKey key;
        if (kestrin::CheckPasswordVerifier(folder + "protected_senha_app.dat", kBackupPassword, key,
                                           kestrin::kTestKdfBounds) != kestrin::TProtectedStatus::WrongPassword ||
            kestrin::CheckPasswordVerifier(folder + "protected_senha_app.dat", kPassword, key,
                                           kestrin::kTestKdfBounds) != kestrin::TProtectedStatus::Opened) {
            std::fprintf(stderr, "protected_senha_app.dat: does not open with its password alone\n");
            ++failures;
        } else {
            FakeMemo protectedText;
            kestrin::TProtectedHeader header;
            if (kestrin::LoadProtectedText(protectedText, folder + "protected_contend.dat", key, header,
                                           kestrin::kTestKdfBounds) != kestrin::TProtectedStatus::Opened ||
                protectedText.Text != kText + u"\n") {
                std::fprintf(stderr, "protected_contend.dat: another text\n");
                ++failures;
            }
        }
        return failures == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
