// Secrets in memory at the windows: the copies that the windows make of a
// typed password or of the document's lines are wiped once used. Qt keeps
// what a box or the editor shows as UTF-16 and the program wants a password
// as UTF-8, so the UTF-8 form of a typed password exists only in Kestrin's
// own buffers; each case runs in a child and scans its writable memory,
// freed heap blocks included (see memory_scan.h). Qt's small buffers are
// often reused at once by the C library's allocator, which may hide a missing
// wipe in a release build; the sanitizer build holds freed blocks back, and
// there every missing wipe shows.
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <random>
#include <string_view>

#include "crypto/secure_memory.h"
#include "editor/memo_adapter.h"
#include "editor/unit2.h"
#include "kestrin_config.h"
#include "login/unit1.h"
#include "storage/content_codec.h"
#include "storage/master_password_file.h"
#include "tests/hostile/memory_scan.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "ui/qt_dialogs.h"
#include "ui/ui_support.h"

namespace kestrin::test {

namespace {

// Fresh letters for each child, on the stack.
struct Marker {
    std::array<char, 24> Letters{};
    Marker() {
        std::random_device device;
        for (char& c : Letters) c = static_cast<char>('a' + device() % 26);
    }
    // The run that betrays it: its tail (a freed block's first bytes are the
    // allocator's).
    const uint8_t* Tail() const { return reinterpret_cast<const uint8_t*>(Letters.data() + 8); }
    QString Text() const { return QString::fromLatin1(Letters.data(), static_cast<qsizetype>(Letters.size())); }
};

}  // namespace

class TestWindowSecrets : public QObject {
    Q_OBJECT

private slots:
    void aRefusedLoginLeavesNoPasswordAsUtf8() {
        ScratchDir dir;
        const std::string result = RunInChild({}, [&] {
            const Marker stored;
            const Marker typed;
            ScopedEnv local("LOCALAPPDATA", dir.Path());
            {
                std::string password(stored.Letters.data(), stored.Letters.size());
                kestrin::WritePasswordFile(dir.File("lumetrica/kestrin/senha_app.dat"), password,
                                           std::string(KESTRIN_CHAVE_MESTRA, sizeof(KESTRIN_CHAVE_MESTRA) - 1));
                kestrin::SecureClear(password);
            }
            ScriptedDialogs dialogs;
            kestrin::ui::SetDialogs(&dialogs);
            {
                TForm1 form;
                form.show();
                form.Edit1->setText(typed.Text());
                form.BitBtn1->click();  // refused: the stored password is another
            }
            kestrin::ui::SetDialogs(nullptr);
            return std::to_string(dialogs.Calls.size()) + " message, typed " +
                   std::to_string(OccurrencesInMemory(typed.Tail(), 16)) + ", stored " +
                   std::to_string(OccurrencesInMemory(stored.Tail(), 16));
        });
        QCOMPARE(QString::fromStdString(result), QStringLiteral("1 message, typed 0, stored 0"));
    }

    void thePasswordPromptLeavesNoPasswordAsUtf8() {
        const std::string result = RunInChild({}, [&] {
            const Marker typed;
            QTimer::singleShot(0, [&] {
                auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
                if (prompt == nullptr) return;
                prompt->setTextValue(typed.Text());
                prompt->accept();
            });
            kestrin::ui::QtDialogs dialogs;
            std::string answer = dialogs.PasswordBox("Atentication", "Type the password:");
            const bool same = answer == std::string_view(typed.Letters.data(), typed.Letters.size());
            kestrin::SecureClear(answer);
            return std::string(same ? "typed" : "other") + ", left " +
                   std::to_string(OccurrencesInMemory(typed.Tail(), 16));
        });
        QCOMPARE(QString::fromStdString(result), QStringLiteral("typed, left 0"));
    }

    void savingTheEditorLeavesNoExtraCopyOfItsLines() {
        ScratchDir dir;
        const std::string result = RunInChild({}, [&] {
            const Marker line;
            std::array<uint8_t, 32> wide{};  // the line's tail as the editor holds it, UTF-16
            for (std::size_t i = 0; i < 16; ++i) wide[2 * i] = line.Tail()[i];
            QPlainTextEdit editor;
            editor.setPlainText(line.Text());
            kestrin::ui::TMemoAdapter memo(editor, {});
            // The editor's document holds the line: those copies stay.
            const std::size_t before = OccurrencesInMemory(wide.data(), wide.size());
            ScriptedDialogs dialogs;
            kestrin::EncriptarParaArquivo(memo, dir.File("contend.dat"), "pw", dialogs);
            const std::size_t after = OccurrencesInMemory(wide.data(), wide.size());
            return std::to_string(dialogs.Calls.size()) + " message, copies " +
                   (after == before ? "as before"
                                    : std::to_string(before) + " before, " + std::to_string(after) + " after");
        });
        QCOMPARE(QString::fromStdString(result), QStringLiteral("1 message, copies as before"));
    }
};

}  // namespace kestrin::test

QTEST_MAIN(kestrin::test::TestWindowSecrets)
#include "window_secrets_test.moc"
