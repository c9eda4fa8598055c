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
#include <QStatusBar>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <unistd.h>
#include <deque>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>

#include "crypto/secure_memory.h"
#include "editor/memo_adapter.h"
#include "editor/text_search.h"
#include "editor/unit2.h"
#include "kestrin_config.h"
#include "login/unit1.h"
#include "platform/freed_memory.h"
#include "storage/content_codec.h"
#include "storage/document_session_testing.h"
#include "storage/master_password_file.h"
#include "storage/protected_format.h"
#include "storage/protected_format_testing.h"
#include "tests/hostile/memory_scan.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "ui/qt_dialogs.h"
#include "ui/ui_support.h"

namespace kestrin::test {

namespace {

// Fresh letters for each child, on the stack.
struct Marker {
    std::array<char, 24> Letters{};
    std::size_t Length;
    explicit Marker(std::size_t length = 24) : Length(length) {
        std::random_device device;
        for (std::size_t i = 0; i < Length; ++i) Letters[i] = static_cast<char>('a' + device() % 26);
    }
    // The run that betrays a copy: its tail. A long text lives on the heap,
    // where a freed block's first bytes are the allocator's. A short one (15
    // bytes at most) lives inside its string object, often on the stack; a
    // move copies it and zeroes only the first byte of the source.
    const uint8_t* Needle() const { return reinterpret_cast<const uint8_t*>(Letters.data() + (Length > 15 ? 8 : 1)); }
    std::size_t NeedleSize() const { return Length > 15 ? Length - 8 : Length - 1; }
    std::string_view View() const { return {Letters.data(), Length}; }
    QString Text() const { return QString::fromLatin1(Letters.data(), static_cast<qsizetype>(Length)); }
    // Copies left in writable memory and in the frames of functions that
    // have returned (run the code under test through RunDeepInStack).
    std::size_t Left() const {
        return OccurrencesInMemory(Needle(), NeedleSize()) + OccurrencesInDeadStack(Needle(), NeedleSize());
    }
};

// A long password and a short one (moved, a short string is copied).
void PasswordLengths() {
    QTest::addColumn<int>("length");
    QTest::newRow("24 letters") << 24;
    QTest::newRow("10 letters") << 10;
}

// The editor's dialogs with a prompt answered as the Qt one answers: a
// string made for the caller.
struct PromptAnswers : ScriptedDialogs {
    std::deque<const Marker*> Typed;
    std::string PasswordBox(const std::string&, const std::string&) override {
        const Marker* typed = Typed.front();
        Typed.pop_front();
        return std::string(typed->View());
    }
};

}  // namespace

class TestWindowSecrets : public QObject {
    Q_OBJECT

private slots:
    void aRefusedLoginLeavesNoPasswordAsUtf8_data() { PasswordLengths(); }
    void aRefusedLoginLeavesNoPasswordAsUtf8() {
        QFETCH(int, length);
        ScratchDir dir;
        const std::string result = RunInChild({}, [&] {
            const Marker stored(length);
            const Marker typed(length);
            ScopedEnv local("LOCALAPPDATA", dir.Path());
            {
                std::string password(stored.View());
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
                RunDeepInStack([&] { form.BitBtn1->click(); });  // refused: the stored password is another
            }
            kestrin::ui::SetDialogs(nullptr);
            return std::to_string(dialogs.Calls.size()) + " message, typed " + std::to_string(typed.Left()) +
                   ", stored " + std::to_string(stored.Left());
        });
        QCOMPARE(QString::fromStdString(result), QStringLiteral("1 message, typed 0, stored 0"));
    }

    void thePasswordPromptLeavesNoPasswordAsUtf8_data() { PasswordLengths(); }
    void thePasswordPromptLeavesNoPasswordAsUtf8() {
        QFETCH(int, length);
        const std::string result = RunInChild({}, [&] {
            const Marker typed(length);
            QTimer::singleShot(0, [&] {
                auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
                if (prompt == nullptr) return;
                prompt->setTextValue(typed.Text());
                prompt->accept();
            });
            kestrin::ui::QtDialogs dialogs;
            std::string answer =
                RunDeepInStack([&] { return dialogs.PasswordBox("Atentication", "Type the password:"); });
            const bool same = answer == typed.View();
            kestrin::SecureClear(answer);
            return std::string(same ? "typed" : "other") + ", left " + std::to_string(typed.Left());
        });
        QCOMPARE(QString::fromStdString(result), QStringLiteral("typed, left 0"));
    }

    // The editor's three prompts: the backup's (a wrong password), the
    // restore's (the right one) and the restored file's (its file dialog
    // then cancelled).
    void theEditorsPromptsLeaveNoPasswordAsUtf8_data() { PasswordLengths(); }
    void theEditorsPromptsLeaveNoPasswordAsUtf8() {
        QFETCH(int, length);
        ScratchDir dir;
        const std::string result = RunInChild({}, [&] {
            const Marker current(length);
            const Marker wrong(length);
            const Marker restored(length);
            ScopedEnv local("LOCALAPPDATA", dir.Path());
            PromptAnswers dialogs;
            dialogs.Typed = {&wrong, &current, &restored};
            dialogs.Answers = {kestrin::mrOk, kestrin::mrYes};
            kestrin::ui::SetDialogs(&dialogs);
            {
                TForm2 form;
                form.SenhaAtual.assign(current.View());
                form.show();
                RunDeepInStack([&] {
                    form.BitBtn6->click();
                    form.BitBtn7->click();
                });
            }
            kestrin::ui::SetDialogs(nullptr);
            return dialogs.Transcript() + "wrong " + std::to_string(wrong.Left()) + ", current " +
                   std::to_string(current.Left()) + ", restored " + std::to_string(restored.Left());
        });
        QCOMPARE(QString::fromStdString(result),
                 QStringLiteral("MessageBox: Senha incorreta!\nMessageDlg: Once restored, the backup will REPLACE "
                                "the current content. Do you want to continue?\nOpenFileDialog: \n"
                                "wrong 0, current 0, restored 0"));
    }

    // After a change of the master password the old one is no longer needed:
    // the login window, which stays open behind the editor, keeps no copy of
    // it in its box (Qt's form, UTF-16).
    void aPasswordChangeLeavesTheOldPasswordInNoBox() {
        ScratchDir dir;
        const std::string result = RunInChild({}, [&] {
            const Marker old;
            const Marker fresh;
            std::array<uint8_t, 32> wide{};  // the old password's tail as UTF-16
            for (std::size_t i = 0; i < 16; ++i) wide[2 * i] = old.Needle()[i];
            ScopedEnv local("LOCALAPPDATA", dir.Path());
            {
                std::string password(old.View());
                kestrin::WritePasswordFile(dir.File("lumetrica/kestrin/senha_app.dat"), password,
                                           std::string(KESTRIN_CHAVE_MESTRA, sizeof(KESTRIN_CHAVE_MESTRA) - 1));
                kestrin::SecureClear(password);
            }
            PromptAnswers dialogs;
            dialogs.Typed = {&old, &fresh, &fresh};
            dialogs.Answers.push_back(kestrin::mrNo);  // the protection stays compatible
            kestrin::ui::SetDialogs(&dialogs);
            std::string counts;
            {
                TForm1 login;
                Form2 = new TForm2(&login);
                login.show();
                login.Edit1->setText(old.Text());
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, [&] {
                    if (QApplication::activeModalWidget() != Form2 ||
                        Form2->StatusBar1->currentMessage() != QStringLiteral("New file not saved."))
                        return;
                    poll.stop();
                    counts = std::to_string(OccurrencesInMemory(wide.data(), wide.size())) + " before, ";
                    Form2->BitBtn8->click();
                    Form2->close();
                });
                poll.start(10);
                RunDeepInStack([&] { login.BitBtn1->click(); });  // returns once the editor has closed
                counts += std::to_string(OccurrencesInMemory(wide.data(), wide.size())) + " after";
                Form2 = nullptr;  // the login window owns it
            }
            kestrin::ui::SetDialogs(nullptr);
            return dialogs.Messages().back() + ", " + counts;
        });
        QCOMPARE(QString::fromStdString(result),
                 QStringLiteral("Password changed! Backups made before keep their old password., 1 before, 0 after"));
    }

    // The protected path: a login derives the key (on a thread of its own),
    // the editor loads and saves under it, and once both windows are gone
    // neither the key nor the password is left anywhere but in the test's
    // own reference copy of the key.
    void aProtectedSessionLeavesNoKeyAndNoPasswordBehind() {
        ScratchDir dir;
        const std::string result = RunInChild({}, [&] {
            const Marker password;
            ScopedEnv local("LOCALAPPDATA", dir.Path());
            kestrin::UseKdfSettingsForTests({kestrin::kTestKdf, kestrin::kTestKdfBounds});
            std::array<uint8_t, kestrin::kProtectedKeySize> reference{};
            {
                const std::string folder = dir.File("lumetrica/kestrin/");
                std::filesystem::create_directories(folder);
                const kestrin::TProtectedKey key = kestrin::TProtectedKey::Derive(
                    password.View(), kestrin::NewKeySource(kestrin::kTestKdf), kestrin::kTestKdfBounds);
                std::memcpy(reference.data(), key.Bytes(), reference.size());
                kestrin::WritePasswordVerifier(folder + "senha_app.dat", key);
                FakeMemo text = FakeMemo::FromUtf8("account: x\r\n");
                kestrin::WriteProtectedText(text, folder + "contend.dat", key);
            }
            ScriptedDialogs dialogs;
            kestrin::ui::SetDialogs(&dialogs);
            std::string status;
            {
                TForm1 login;
                Form2 = new TForm2(&login);
                login.show();
                login.Edit1->setText(password.Text());
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, [&] {
                    if (QApplication::activeModalWidget() != Form2 ||
                        Form2->StatusBar1->currentMessage() != QStringLiteral("Ready!"))
                        return;
                    poll.stop();
                    status = Form2->StatusBar1->currentMessage().toStdString();
                    Form2->BitBtn3->click();  // a save under the key
                    Form2->close();
                });
                poll.start(10);
                RunDeepInStack([&] { login.BitBtn1->click(); });
                Form2 = nullptr;  // the login window owns it
            }
            kestrin::ui::SetDialogs(nullptr);
            return status + ", key copies " + std::to_string(OccurrencesInMemory(reference.data(), reference.size())) +
                   " (the reference), password " + std::to_string(password.Left());
        });
        QCOMPARE(QString::fromStdString(result), QStringLiteral("Ready!, key copies 1 (the reference), password 0"));
    }

    // Locked without unsaved changes, the window keeps no copy of the
    // document: the search's folded copy goes, wiped, with the editor's text
    // and its undo history; and with freed memory wiped, as the program has
    // it, neither the editor's own buffers (its document's, which also holds
    // what was typed and removed, the laid-out lines') nor any copy that Qt
    // let go before is left.
    void aLockWithoutChangesLeavesNoCopyOfTheDocument() {
        ScratchDir dir;
        const std::string result = RunInChild({}, [&] {
            const bool wiped = kestrin::platform::WipeFreedMemory();
            const Marker line;
            const Marker typed;
            std::array<uint8_t, 32> folded{};  // the line's tail folded, UTF-16: only the search's copy
            std::array<uint8_t, 32> wide{};    // the line's tail as the editor holds it
            std::array<uint8_t, 32> typedWide{};
            for (std::size_t i = 0; i < 16; ++i) {
                folded[2 * i] = static_cast<uint8_t>(line.Needle()[i] - 'a' + 'A');
                wide[2 * i] = line.Needle()[i];
                typedWide[2 * i] = typed.Needle()[i];
            }
            const auto copies = [&] {
                const auto count = [](const std::array<uint8_t, 32>& needle) {
                    return std::to_string(OccurrencesInMemory(needle.data(), needle.size()));
                };
                // Without the wipe (a sanitizer build keeps every freed
                // block) only Kestrin's own copy can be looked for.
                if (!wiped) return count(folded) + " folded";
                return count(folded) + " folded, " + count(wide) + " of the line, " + count(typedWide) + " typed";
            };
            ScopedEnv local("LOCALAPPDATA", dir.Path());
            {
                std::filesystem::create_directories(dir.File("lumetrica/kestrin"));
                std::string content = "first line\r\n" + std::string(2000, 'f') + std::string(line.View()) + "\r\nlast";
                WriteContentFile(dir.File("lumetrica/kestrin/contend.dat"), content, "pw");
                kestrin::SecureClear(content);
            }
            ScriptedDialogs dialogs;
            kestrin::ui::SetDialogs(&dialogs);
            std::string counts;
            {
                TForm2 form;
                form.SenhaAtual = "pw";
                form.show();
                if (!QTest::qWaitFor([&] { return form.StatusBar1->currentMessage() == QStringLiteral("Ready!"); },
                                     10000))
                    return std::string("the document did not load");
                // A line typed, removed again and the document saved: the
                // typed text stays in the document's buffer.
                form.Memo1->moveCursor(QTextCursor::End);
                form.Memo1->insertPlainText(typed.Text());
                form.Memo1->undo();
                form.BitBtn3->click();
                const bool seenOpen = OccurrencesInMemory(wide.data(), wide.size()) > 0 &&
                                      OccurrencesInMemory(typedWide.data(), typedWide.size()) > 0;
                counts += std::string(seenOpen ? "seen while open" : "not seen while open") + "; locked: ";
                RunDeepInStack([&] { form.LockWindow(); });
                QTest::qWait(50);  // paints of the locked window
                counts += copies() + ", text " + std::to_string(form.Memo1->document()->characterCount() - 1) +
                          ", undo " + (form.Memo1->document()->isUndoAvailable() ? "kept" : "gone");
            }
            kestrin::ui::SetDialogs(nullptr);
            return counts;
        });
        const QString expected = kestrin::platform::WipeFreedMemoryAvailable()
                                     ? QStringLiteral(
                                           "seen while open; locked: 0 folded, 0 of the line, 0 typed, "
                                           "text 0, undo gone")
                                     : QStringLiteral("seen while open; locked: 0 folded, text 0, undo gone");
        QCOMPARE(QString::fromStdString(result), expected);
    }

    void savingTheEditorLeavesNoExtraCopyOfItsLines() {
        ScratchDir dir;
        const std::string result = RunInChild({}, [&] {
            const Marker line;
            std::array<uint8_t, 32> wide{};  // the line's tail as the editor holds it, UTF-16
            for (std::size_t i = 0; i < 16; ++i) wide[2 * i] = line.Needle()[i];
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

    // The search's folded copy of the document follows every edit; the
    // buffer it outgrows is wiped before it is let go, as is the last one,
    // and so is the folded copy of each piece of text typed or pasted.
    void theSearchMirrorLeavesNoCopyOfTheText_data() {
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<QString>("copies");  // the mirror's own while in use, then none
        QTest::newRow("a line loaded") << false << QStringLiteral("1 while in use, 0 after");
        QTest::newRow("a line pasted eight times") << true << QStringLiteral("8 while in use, 0 after");
    }
    void theSearchMirrorLeavesNoCopyOfTheText() {
        QFETCH(bool, pasted);
        QFETCH(QString, copies);
        const std::string result = RunInChild({}, [&] {
            const Marker line;
            // Its tail folded and as UTF-16: only the mirror holds this form.
            std::array<uint8_t, 32> folded{};
            for (std::size_t i = 0; i < 16; ++i) folded[2 * i] = static_cast<uint8_t>(line.Needle()[i] - 'a' + 'A');
            std::string counts;
            {
                QPlainTextEdit editor;  // its document reports each change
                // Far into the buffer: the front of a freed block is soon reused.
                editor.setPlainText(QStringLiteral("first ") + QString(2000, u'f') +
                                    (pasted ? QString() : line.Text()));
                kestrin::ui::TSearchMirror mirror(*editor.document());
                QTextCursor cursor(editor.document());
                cursor.movePosition(QTextCursor::End);
                cursor.insertText(QString(20000, u'x'));  // a paste: the copy outgrows its buffer
                if (!pasted) counts = std::to_string(OccurrencesInMemory(folded.data(), folded.size()));
                // Edits at the front too: "first" out, others in.
                cursor.movePosition(QTextCursor::Start);
                cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 5);
                cursor.removeSelectedText();
                for (int i = 0; i < 30; ++i) cursor.insertText(QStringLiteral("y"));
                if (pasted) {  // last, so that no later edit reuses what its insertion let go
                    cursor.movePosition(QTextCursor::End);
                    // Pieces of other sizes, so that no one piece's freed block is the next one's.
                    for (int i = 0; i < 8; ++i) cursor.insertText(line.Text() + QString(40 * i, u' '));
                    counts = std::to_string(OccurrencesInMemory(folded.data(), folded.size()));
                }
                // (No folded text of the test's own to compare with.)
                if (mirror.Text().size() != (pasted ? 23343 : 22055) ||
                    !mirror.Text().startsWith(QString(30, u'Y') + u' '))
                    counts += " (not followed)";
            }
            return counts + " while in use, " + std::to_string(OccurrencesInMemory(folded.data(), folded.size())) +
                   " after";
        });
        QCOMPARE(QString::fromStdString(result), copies);
    }
};

}  // namespace kestrin::test

int main(int argc, char** argv) {
    // Every library call bound at start: the dynamic linker's first call of a
    // function saves the vector registers on the stack, with whatever bytes
    // the code had in them, and the scan of dead frames would count those.
    if (std::getenv("LD_BIND_NOW") == nullptr) {
        ::setenv("LD_BIND_NOW", "1", 1);
        ::execv("/proc/self/exe", argv);
    }
    QApplication app(argc, argv);
    kestrin::test::TestWindowSecrets test;
    return QTest::qExec(&test, argc, argv);
}
#include "window_secrets_test.moc"
