// Saves a content file over and over until it is ended from outside; the
// Windows suite ends it with TerminateProcess in the middle of a save.
#include <windows.h>
#include <string>

#include "storage/content_codec.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const std::string target = kestrin::test::Utf8Name(std::filesystem::path(argv[1]));
    const std::u16string small = std::u16string(1000, u'a');
    const std::u16string large = std::u16string(700000, u'b');
    for (unsigned round = 0;; ++round) {
        kestrin::test::FakeMemo memo(round % 2 == 0 ? small : large);
        kestrin::test::ScriptedDialogs dialogs;
        kestrin::EncriptarParaArquivo(memo, target, "s\xC3\xA9nha \xF0\x9F\x98\x80", dialogs);
    }
}
