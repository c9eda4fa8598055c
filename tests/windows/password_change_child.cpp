// Changes the master password of a data folder and ends itself with
// TerminateProcess right after the step named by its number, as a crash
// would end it there; the Windows suite then starts up and looks.
#include <windows.h>
#include <string>

#include "storage/content_codec.h"
#include "storage/data_folder.h"
#include "storage/password_change.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) return 2;
    // folder, step, old password, new password, key phrase
    const auto text = [&](int i) { return kestrin::test::Utf8Name(std::filesystem::path(argv[i])); };
    const int killedAfter = std::stoi(text(2));
    // The document as the editor holds it: loaded under the old password.
    kestrin::test::FakeMemo memo;
    kestrin::test::ScriptedDialogs dialogs;
    kestrin::DecriptarDeArquivo(memo, text(1) + kestrin::ARQUIVO_CONTEUDO, text(3), dialogs);
    kestrin::ChangeMasterPassword(text(1), memo, text(4), text(5), kestrin::text::BestTextKernel(),
                                  [&](kestrin::TPasswordChangeStep step) {
                                      if (static_cast<int>(step) == killedAfter)
                                          ::TerminateProcess(::GetCurrentProcess(), 9);
                                  });
    return 0;
}
