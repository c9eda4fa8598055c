// Changes the master password of a data folder and ends itself with
// TerminateProcess right after the step named by its number, as a crash
// would end it there; the Windows suite then starts up and looks. With a
// sixth argument "protect" the change switches the folder to the protected
// format (with a key cheap enough for tests).
#include <windows.h>
#include <string>

#include "storage/content_codec.h"
#include "storage/data_folder.h"
#include "storage/password_change.h"
#include "storage/protected_format.h"
#include "storage/protected_format_testing.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 6 && argc != 7) return 2;
    // folder, step, old password, new password, key phrase[, protect]
    const auto text = [&](int i) { return kestrin::test::Utf8Name(std::filesystem::path(argv[i])); };
    const int killedAfter = std::stoi(text(2));
    // The document as the editor holds it: loaded under the old password.
    kestrin::test::FakeMemo memo;
    kestrin::test::ScriptedDialogs dialogs;
    kestrin::DecriptarDeArquivo(memo, text(1) + kestrin::ARQUIVO_CONTEUDO, text(3), dialogs);
    kestrin::TProtectedKey key;
    if (argc == 7)
        key =
            kestrin::TProtectedKey::Derive(text(4), kestrin::NewKeySource(kestrin::kTestKdf), kestrin::kTestKdfBounds);
    kestrin::ChangeMasterPassword(
        text(1), memo, text(4), text(5), kestrin::text::BestTextKernel(),
        [&](kestrin::TPasswordChangeStep step) {
            if (static_cast<int>(step) == killedAfter) ::TerminateProcess(::GetCurrentProcess(), 9);
        },
        argc == 7 ? &key : nullptr);
    return 0;
}
