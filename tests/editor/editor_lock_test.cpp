// The editor window's lock, driven through its triggers with fakes (a short
// idle time, a simulated session signal), with scripted dialogs and a
// scratch data folder.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextDocument>

#include <filesystem>
#include <memory>

#include "editor/unit2.h"
#include "storage/master_password_file.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/window_test_scene.h"
#include "ui/ui_support.h"

namespace kestrin::test {

namespace {

const char* const kWrongPassword = "Senha incorreta! Acesso negado!";
const char* const kBlankPassword = "O campo de senha n\xC3\xA3o pode ficar em branco!";
const char* const kChangedStatus = "Changed (waiting to save...)";
const char* const kNotReadMessage =
    "The document could not be read as it is. The first save keeps a copy of the file as it was.";

enum Trigger { kCtrlL, kLockButton, kIdle, kSessionSignal };

QString EditorText(const TForm2& form) {
    QString text = form.Memo1->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

}  // namespace

class TestEditorLock : public QObject, WindowTestScene {
    Q_OBJECT

private:
    std::unique_ptr<TForm2> FForm;

    std::string DataFolder() const { return FScratch->File("lumetrica/kestrin"); }
    std::string ContentFile() const { return DataFolder() + "/contend.dat"; }

    // The window open on Content under "pw" (no content file when empty).
    TForm2& Open(const std::string& content) {
        if (!content.empty()) WriteContentFile(ContentFile(), content, "pw");
        FForm = std::make_unique<TForm2>();
        FForm->SenhaAtual = "pw";
        FForm->show();
        QApplication::setActiveWindow(FForm.get());
        if (!QTest::qWaitFor([&] { return !FForm->FCarregando; }, 10000)) qWarning("the load did not end");
        return *FForm;
    }

    static int Estado(const TForm2& f) { return f.Estado; }
    static kestrin::ui::TLockView& View(TForm2& f) { return *f.FLockView; }

    static void Pull(TForm2& f, Trigger trigger) {
        switch (trigger) {
            case kCtrlL: QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier); break;
            case kLockButton: f.BitBtn9->click(); break;
            case kIdle: f.FLockGuard->SetIdleInterval(50); break;
            case kSessionSignal: f.FLockGuard->SessionSignal(); break;
        }
    }

    // Types Password in the lock's box and presses Enter.
    static void Unlock(TForm2& f, const QString& password) {
        QTest::keyClicks(View(f).PasswordBox, password);
        QTest::keyClick(View(f).PasswordBox, Qt::Key_Return);
    }

    // Every control of the window but the lock's panel is hidden, the panel
    // covers the whole client area, and the title stays.
    static void VerifyNothingShows(TForm2& f) {
        QVERIFY(f.IsLocked());
        QCOMPARE(f.windowTitle(), QStringLiteral("Kestrin"));
        QVERIFY(View(f).isVisible());
        QCOMPARE(View(f).geometry(), f.rect());
        for (QWidget* control : f.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (control != &View(f) && !control->isWindow())
                QVERIFY2(!control->isVisible(), qPrintable(control->objectName()));
        }
        QCOMPARE(QApplication::focusWidget(), View(f).PasswordBox);
    }

private slots:
    void init() {
        StartWindowTest();
        std::filesystem::create_directories(DataFolder());
    }

    void cleanup() {
        FDialogs.Clear();
        FDialogs.Answers.push_back(kestrin::mrNo);
        FForm.reset();
        EndWindowTest();
    }

    // Without unsaved changes the text leaves the editor at the lock and is
    // read again from the content file at unlock.
    void eachTriggerLocksAndTheTextComesBackFromTheFile_data() {
        QTest::addColumn<int>("trigger");
        QTest::newRow("Ctrl+L") << int(kCtrlL);
        QTest::newRow("Lock button") << int(kLockButton);
        QTest::newRow("idle") << int(kIdle);
        QTest::newRow("session signal") << int(kSessionSignal);
    }
    void eachTriggerLocksAndTheTextComesBackFromTheFile() {
        QFETCH(int, trigger);
        TForm2& f = Open("first line\r\nthe secret line");
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.Memo1->setFocus();
        const std::string fileBefore = ReadFileBytes(ContentFile());
        QCOMPARE(EditorText(f), QStringLiteral("first line\nthe secret line\n"));
        // A line copied from the document leaves the clipboard with it.
        f.Memo1->selectAll();
        QTest::keyClick(f.Memo1, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("the secret line")));

        Pull(f, static_cast<Trigger>(trigger));
        QVERIFY(QTest::qWaitFor([&] { return f.IsLocked(); }, 5000));
        VerifyNothingShows(f);
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
        QCOMPARE(EditorText(f), QString());
        QVERIFY(!f.Memo1->document()->isUndoAvailable());
        // The idle time does not lock again while locked.
        QVERIFY(!f.FLockGuard->Running());

        Unlock(f, QStringLiteral("pw"));
        QVERIFY(!f.IsLocked());
        QVERIFY(QTest::qWaitFor([&] { return f.StatusBar1->currentMessage() == QStringLiteral("Ready!"); }, 5000));
        QCOMPARE(EditorText(f), QStringLiteral("first line\nthe secret line\n"));
        QCOMPARE(Estado(f), 0);
        QVERIFY(f.Memo1->isVisible() && f.APesquisa->isVisible() && f.BitBtn3->isVisible());
        QVERIFY(!View(f).isVisible());
        QVERIFY(f.FLockGuard->Running());
        QVERIFY(FDialogs.Calls.empty());
        QCOMPARE(ReadFileBytes(ContentFile()), fileBefore);  // nothing written
    }

    // As at login: a blank entry and a wrong password are refused and the
    // box is emptied; the check is the window's seam.
    void unlockRefusesBlankAndWrongPasswords() {
        TForm2& f = Open("text");
        std::vector<std::string> checked;
        const auto sessionCheck = f.UnlockCheck;
        f.UnlockCheck = [&](const std::string& typed) {
            checked.push_back(typed);
            return sessionCheck(typed);
        };
        f.LockWindow();
        Unlock(f, QStringLiteral("  "));
        Unlock(f, QStringLiteral("PW"));
        f.BitBtn9->click();  // hidden: clicks on it do nothing
        View(f).PasswordBox->setText(QStringLiteral("pw "));
        View(f).UnlockButton->click();
        QCOMPARE(FDialogs.Messages(), (std::vector<std::string>{kBlankPassword, kWrongPassword, kWrongPassword}));
        QCOMPARE(checked, (std::vector<std::string>{"PW", "pw "}));
        QVERIFY(f.IsLocked());
        QVERIFY(View(f).PasswordBox->text().isEmpty());
        QCOMPARE(EditorText(f), QString());

        View(f).PasswordBox->setText(QStringLiteral("pw"));
        View(f).UnlockButton->click();
        QVERIFY(!f.IsLocked());
        QVERIFY(View(f).PasswordBox->text().isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return EditorText(f) == QStringLiteral("text\n"); }, 5000));
    }

    // With unsaved changes the text stays, hidden, and comes back exactly,
    // with its undo history and Estado; nothing is written.
    void unsavedChangesAndUndoSurviveALock() {
        TForm2& f = Open("saved");
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.Memo1->setFocus();
        f.Memo1->moveCursor(QTextCursor::End);
        QTest::keyClicks(f.Memo1, QStringLiteral("and typed"));
        const std::string fileBefore = ReadFileBytes(ContentFile());

        f.FLockGuard->SessionSignal();
        VerifyNothingShows(f);
        // Keys while locked reach no command and no text: the save key, the
        // search key, and letters typed into the window.
        QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier);
        QTest::keyClick(&f, Qt::Key_F3);
        QTest::keyClick(&f, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(FDialogs.Calls.empty());
        Unlock(f, QStringLiteral("pw"));

        QVERIFY(!f.IsLocked());
        QCOMPARE(EditorText(f), QStringLiteral("saved\nand typed"));
        QCOMPARE(Estado(f), 1);
        QCOMPARE(f.StatusBar1->currentMessage(), QString::fromLatin1(kChangedStatus));
        QCOMPARE(QApplication::focusWidget(), f.Memo1);
        QTest::keyClick(f.Memo1, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(EditorText(f), QStringLiteral("saved\n"));
        QCOMPARE(ReadFileBytes(ContentFile()), fileBefore);
        QVERIFY(FDialogs.Calls.empty());
    }

    // Edits saved before the lock: the text leaves with its undo history,
    // which holds what was typed.
    void savedEditsLeaveWithTheirUndoHistory() {
        TForm2& f = Open("saved");
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.Memo1->setFocus();
        f.Memo1->moveCursor(QTextCursor::End);
        QTest::keyClicks(f.Memo1, QStringLiteral("typed"));
        QTest::keyClick(f.Memo1, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(Estado(f), 0);
        QVERIFY(f.Memo1->document()->isUndoAvailable());
        f.LockWindow();
        QVERIFY(!f.Memo1->document()->isUndoAvailable());
        Unlock(f, QStringLiteral("pw"));
        QVERIFY(QTest::qWaitFor([&] { return EditorText(f) == QStringLiteral("saved\ntyped\n"); }, 5000));
        QVERIFY(!f.Memo1->document()->isUndoAvailable());
    }

    // The file read at unlock is the file as it is then, under the load's
    // rules: one that changed is said so, and one that no longer reads as
    // text too.
    void theReloadAtUnlockSaysWhatChanged_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("messages");
        const QString changed =
            QStringLiteral("The document changed while Kestrin was locked: it shows the file as it is now.");
        QTest::newRow("unchanged") << "pw"
                                   << "the old text\n"
                                   << QStringList{};
        QTest::newRow("another text") << "pw"
                                      << "the new text\n"
                                      << QStringList{changed};
        QTest::newRow("no longer text") << "another password"
                                        << "" << QStringList{changed, QString::fromLatin1(kNotReadMessage)};
    }
    void theReloadAtUnlockSaysWhatChanged() {
        QFETCH(QString, password);
        QFETCH(QString, text);
        QFETCH(QStringList, messages);
        TForm2& f = Open("the old text");
        f.LockWindow();
        if (text != QStringLiteral("the old text\n") || password != QStringLiteral("pw"))
            WriteContentFile(ContentFile(), "the new text", password.toStdString());
        Unlock(f, QStringLiteral("pw"));
        QVERIFY(QTest::qWaitFor([&] { return !f.FCarregando && !f.FLoadPending; }, 5000));
        QStringList seen;
        for (const std::string& message : FDialogs.Messages()) seen << QString::fromStdString(message);
        QCOMPARE(seen, messages);
        if (!text.isEmpty()) QCOMPARE(EditorText(f), text);
        QVERIFY(!EditorText(f).contains(QStringLiteral("old")) || messages.isEmpty());
    }

    // A document never saved has no file to come back from: its (design)
    // text stays, hidden, as with unsaved changes.
    void aDocumentWithoutAFileKeepsItsText() {
        TForm2& f = Open("");
        f.LockWindow();
        VerifyNothingShows(f);
        Unlock(f, QStringLiteral("pw"));
        QCOMPARE(EditorText(f), QStringLiteral("\n"));
        QCOMPARE(f.StatusBar1->currentMessage(), QStringLiteral("New file not saved."));
    }

    // Input in the program's windows starts the idle time anew.
    void inputRestartsTheIdleTime() {
        TForm2& f = Open("text");
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.FLockGuard->SetIdleInterval(60000);
        f.FLockGuard->Start();
        QTest::qWait(300);
        QVERIFY(f.FLockGuard->FIdle.remainingTime() <= 59700);
        QTest::mouseMove(f.Memo1, QPoint(20, 20));
        QVERIFY(f.FLockGuard->FIdle.remainingTime() > 59700);
        QTest::qWait(300);
        QTest::keyClick(f.Memo1, Qt::Key_Right);
        QVERIFY(f.FLockGuard->FIdle.remainingTime() > 59700);
        QVERIFY(!f.IsLocked());
    }

    // A lock asked for while the document loads waits for the load.
    void aLockWaitsForTheLoad() {
        WriteContentFile(ContentFile(), "text", "pw");
        FForm = std::make_unique<TForm2>();
        FForm->SenhaAtual = "pw";
        FForm->show();
        TForm2& f = *FForm;
        f.LockWindow();
        QVERIFY(!f.IsLocked());
        QVERIFY(QTest::qWaitFor([&] { return f.IsLocked(); }, 5000));
        QCOMPARE(EditorText(f), QString());
        Unlock(f, QStringLiteral("pw"));
        QVERIFY(QTest::qWaitFor([&] { return EditorText(f) == QStringLiteral("text\n"); }, 5000));
    }

    // A lock asked for while another of the program's dialogs is open (its
    // handler still works with the text) waits until it is closed.
    void aLockWaitsForAnOpenDialog() {
        TForm2& f = Open("text");
        QDialog box(&f);
        box.setModal(true);
        box.show();
        QVERIFY(QTest::qWaitFor([&] { return QApplication::activeModalWidget() == &box; }, 5000));
        f.FLockGuard->SessionSignal();
        QTest::qWait(600);  // two retries
        QVERIFY(!f.IsLocked());
        box.close();
        QVERIFY(QTest::qWaitFor([&] { return f.IsLocked(); }, 5000));
    }

    // Closing the locked window asks about unsaved changes as always; Cancel
    // keeps it open and locked, No ends it without writing.
    void closingTheLockedWindowAsksAsAlways() {
        TForm2& f = Open("saved");
        f.Memo1->moveCursor(QTextCursor::End);
        QTest::keyClicks(f.Memo1, QStringLiteral("!"));
        const std::string fileBefore = ReadFileBytes(ContentFile());
        f.LockWindow();
        FDialogs.Answers = {kestrin::mrCancel, kestrin::mrNo};
        f.close();
        QVERIFY(f.isVisible());
        QVERIFY(f.IsLocked());
        View(f).ExitButton->click();
        QVERIFY(!f.isVisible());
        QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"MessageBox", "MessageBox"}));
        QCOMPARE(ReadFileBytes(ContentFile()), fileBefore);
    }
};

}  // namespace kestrin::test

QTEST_MAIN(kestrin::test::TestEditorLock)
#include "editor_lock_test.moc"
