// The login window: first access, login, the Enter key, errors, focus and
// layout, the error box, termination, screen density, and one Kestrin per
// data folder.
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "editor/unit2.h"
#include "kestrin_config.h"
#include "login/unit1.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "storage/data_folder.h"
#include "storage/document_session_testing.h"
#include "storage/instance_lock.h"
#include "storage/master_password_file.h"
#include "storage/password_change.h"
#include "storage/protected_format.h"
#include "storage/protected_format_testing.h"
#include "streams/blowfish_stream.h"
#include "streams/errors.h"
#include "streams/stream.h"
#include "streams/stream_testing.h"
#include "tests/support/fake_memo.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/window_test_scene.h"
#include "ui/ui_support.h"

namespace kestrin::test {

namespace {

// Every Blowfish stream in this file and every password-file helper call is given this same key
// phrase, so the records built here and the records the window writes can be read by each other.
const std::string kKeyPhrase = KESTRIN_CHAVE_MESTRA;
// These texts are compared byte for byte with what the scripted dialogs record, so any change to a
// wording in the window needs the same change here.
const std::string kBlank = "O campo de senha n\xC3\xA3o pode ficar em branco!";
const std::string kRetype = "Please retype the password";
const std::string kNotEquals = "Not equals. Type again.";
const std::string kSaved = "Password saved! Please re-open the app!";
const std::string kRefused = "Senha incorreta! Acesso negado!";
// Every ErrorBox text ends with this tail. exceptionBoxText shows it is added after the message
// once the message has been given a closing full stop.
const std::string kBoxTail =
    "\r\n\r\nPress OK to close this message and go on working.\r\nPress Abort to end Kestrin at once: changes not "
    "saved are lost.";

// Gives only the permission, setuid, setgid and sticky bits (mask 07777), so 0600 compares
// directly. A failed stat gives -1, which no expected mode equals.
[[maybe_unused]] int Mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// Writes a master password record (length field N, then Bytes) the way the
// file format lays it out, independently of the window's own writer.
void WriteRecord(const std::string& path, int32_t n, const std::string& bytes) {
    // The parent folders are made first, because the created-file stream has to open its path and
    // cannot make folders itself.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    kestrin::TCreatedFileStream fs(path);
    kestrin::TBlowFishEncryptStream encryptor(kKeyPhrase, fs);
    // The length goes out little-endian, lowest byte first, whatever the host order is. For
    // example, n = 6 becomes 06 00 00 00, and n = -1 becomes FF FF FF FF after the cast to
    // unsigned.
    const auto u = static_cast<uint32_t>(n);
    const uint8_t field[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                              static_cast<uint8_t>(u >> 24)};
    encryptor.WriteBuffer(field, 4);
    // With no bytes, the record is the length field alone. Tests such as N 0 or N -1 still use the
    // "secret" bytes; the field just says how many count.
    if (!bytes.empty()) encryptor.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The whole plaintext of a master password file.
std::string DecryptFile(const std::string& path) {
    // The plaintext is read at the full ciphertext size, so any zero padding the encrypting stream
    // added comes back too. The first-access test depends on this to check the padding.
    kestrin::TFileStream fs(path, kestrin::TFileMode::fmOpenRead);
    const auto size = static_cast<int32_t>(fs.Size());
    kestrin::TBlowFishDeCryptStream decryptor(kKeyPhrase, fs);
    std::string plain(static_cast<std::size_t>(size), '\0');
    decryptor.ReadBuffer(plain.data(), size);
    return plain;
}

// This reverses WriteRecord's byte order by folding bytes 3 down to 0. For example, 0D 00 00 00
// gives u = 13. The caller must pass at least four bytes.
int32_t LengthField(const std::string& plain) {
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<uint8_t>(plain[static_cast<std::size_t>(i)]);
    return static_cast<int32_t>(u);
}

// Closes the editor window as soon as it runs modally, noting that it did.
class EditorCloser {
public:
    // The timer polls every 10 ms from the moment of construction. Declaring a closer before the
    // click therefore covers the editor's whole modal run, which starts inside that click.
    EditorCloser() {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            // Form2 is the global editor pointer that init sets. Until it exists and is shown,
            // there is nothing to close.
            if (Form2 == nullptr || !Form2->isVisible()) return;
            // The count goes up only if the editor is the active modal widget. Being merely
            // visible does not count, and that is how tests tell a modal run apart from a plain
            // show.
            if (QApplication::activeModalWidget() == Form2) ++ShownModally;
            Form2->close();
            // If closing is refused, the editor is hidden instead, which ends its modal loop just
            // the same.
            if (Form2->isVisible()) Form2->hide();  // a refused close must not hang the test
        });
        FTimer.start();
    }
    ~EditorCloser() { FTimer.stop(); }

    // Tests read this while the closer is still in scope. Leaving the scope stops the timer, so
    // later asserts see a stable editor.
    int ShownModally = 0;  // times the editor ran as the active modal window

private:
    QTimer FTimer;
};

// Ends a QApplication::exec that did not end by itself.
class Watchdog {
public:
    // The timer fires once, after 20 s, and ends the loop with code 99. A stuck QApplication::exec
    // then fails its QCOMPARE against 0 instead of hanging the run.
    Watchdog() {
        FTimer.setSingleShot(true);
        QObject::connect(&FTimer, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        FTimer.start(20000);
    }

private:
    QTimer FTimer;
};

// The caller owns the returned process and wraps it in a unique_ptr. The wait is capped at 60 s,
// so a hung child still lets the test read its exit status and output.
QProcess* RunChild(const QString& program, const QString& scenario, const QProcessEnvironment& env) {
    auto* process = new QProcess;
    process->setProgram(program);
    // The scenario name rides in one argument, "--child=<name>", which main recognises only when
    // it is the sole argument.
    process->setArguments({QStringLiteral("--child=") + scenario});
    process->setProcessEnvironment(env);
    process->start();
    process->waitForFinished(60000);
    return process;
}

}  // namespace

// Each test starts from a fresh scene through init and cleanup. FScratch, FDialogs, FLocalAppData,
// ScopedEnv and the file helpers all come from WindowTestScene.
class LoginWindowTest : public QObject, WindowTestScene {
    Q_OBJECT

private:
    // This holds the login window opened most recently. Calling Open again replaces it, and
    // cleanup destroys it before the editor.
    std::unique_ptr<TForm1> FForm;

    // This is where the window keeps its files when the scene's LOCALAPPDATA points at the scratch
    // folder. Tests that move LOCALAPPDATA build their own paths.
    std::string DataFolder() const { return FScratch->Path() + "/lumetrica/kestrin"; }
    std::string PasswordFile() const { return DataFolder() + "/senha_app.dat"; }

    // The old override is dropped before the new one is made, so at most one ScopedEnv holds
    // LOCALAPPDATA at any time.
    void UseLocalAppData(const std::string& folder) {
        FLocalAppData.reset();
        FLocalAppData = std::make_unique<ScopedEnv>("LOCALAPPDATA", folder);
    }

    // A failed activation only warns and does not fail the test, so the asserts that follow still
    // run and show the real problem.
    TForm1& Open() {
        FForm = std::make_unique<TForm1>();
        FForm->show();
        if (!QTest::qWaitForWindowActive(FForm.get())) qWarning("login window not active");
        return *FForm;
    }

    void PressEnter(QWidget* target, Qt::Key key = Qt::Key_Return, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(target, key, modifiers);
    }

    // Scans every recorded dialog call. Any ErrorBox means false, even when it comes after
    // ShowMessage calls.
    bool NoErrorBox() const {
        for (const auto& call : FDialogs.Calls)
            if (call.Kind == "ErrorBox") return false;
        return true;
    }

private slots:
    // A fresh editor is made for each test function and each data row, so SenhaAtual and the
    // visibility checks start empty and hidden.
    void init() {
        StartWindowTest();
        Form2 = new TForm2();
    }

    // The login window goes first, then the editor, and only after both is the scene ended. The
    // window may refer to Form2 while it is being destroyed.
    void cleanup() {
        FForm.reset();
        delete Form2;
        Form2 = nullptr;
        EndWindowTest();
    }

    // ---- first access ------------------------------------------------------

    void firstAccessStoresThePasswordAndEnds_data() {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<bool>("viaEnter");
        // Plaintext size is the 4-byte length plus the password bytes, rounded up to a multiple of
        // 8. For example, "a" gives 5 → 8, "abcde" gives 9 → 16, 12 chars give exactly 16, and 13
        // chars give 17 → 24.
        QTest::newRow("1 char") << QByteArray("a") << 8 << false;
        QTest::newRow("5 chars, Enter") << QByteArray("abcde") << 16 << true;
        QTest::newRow("12 chars") << QByteArray("abcdefghijkl") << 16 << false;
        QTest::newRow("13 chars") << QByteArray("abcdefghijklm") << 24 << false;
        // Spaces and the tab are stored as typed: 11 bytes plus 4 makes 15, which rounds to 16.
        // The two-byte row is 6 UTF-8 bytes, so 10 rounds to 16.
        QTest::newRow("spaces kept, Enter") << QByteArray(" pass word\t") << 16 << true;
        QTest::newRow("2-byte chars") << QByteArray("\xC3\xA7\xC3\xA3\xC3\xA9") << 16 << false;
    }

    void firstAccessStoresThePasswordAndEnds() {
        QFETCH(QByteArray, password);
        QFETCH(int, fileSize);
        QFETCH(bool, viaEnter);
        // The data folder and its parents do not exist yet.
        const std::string local = FScratch->Path() + "/home/AppData/Local";
        UseLocalAppData(local);
        const std::string file = local + "/lumetrica/kestrin/senha_app.dat";

        TForm1& form = Open();
        QCOMPARE(form.windowTitle(), QStringLiteral("Kestrin - First Access - Save"));
        QCOMPARE(form.BitBtn1->text(), QStringLiteral("Save"));
        QVERIFY(form.Label3->isVisible());
        QVERIFY(form.Edit2->isVisible());
        QVERIFY(form.Label2->isVisible());

        // These two values are captured at the moment the message box is shown. That proves the
        // file was written before the message and that the termination request came only after it.
        int terminatesAtMessage = -1;
        bool fileAtMessage = false;
        FDialogs.OnCall = [&](const DialogCall&) {
            terminatesAtMessage = kestrin::ui::TerminateRequests();
            fileAtMessage = kestrin::FileExists(file);
        };
        const int terminatesBefore = kestrin::ui::TerminateRequests();
        form.Edit1->setText(QString::fromUtf8(password));
        form.Edit2->setText(QString::fromUtf8(password));
        if (viaEnter)
            PressEnter(form.Edit1);
        else
            QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ShowMessage"});
        QCOMPARE(FDialogs.Messages().front(), kSaved);
        QVERIFY(fileAtMessage);                           // stored before the message
        QCOMPARE(terminatesAtMessage, terminatesBefore);  // and the end after it
        // Exactly one termination request is made, and the editor is never shown or given a
        // password. First access ends the program instead of logging in.
        QCOMPARE(kestrin::ui::TerminateRequests(), terminatesBefore + 1);
        QVERIFY(!Form2->isVisible());
        QVERIFY(Form2->SenhaAtual.empty());

        // The stored password is followed only by zero bytes up to the block end. Length field and
        // prefix are checked against the UTF-8 bytes, not against the QString length.
        const std::string plain = DecryptFile(file);
        QCOMPARE(static_cast<int>(plain.size()), fileSize);
        QCOMPARE(LengthField(plain), password.size());
        QCOMPARE(QByteArray::fromStdString(plain.substr(4, static_cast<std::size_t>(password.size()))), password);
        QVERIFY(plain.find_first_not_of('\0', 4 + static_cast<std::size_t>(password.size())) == std::string::npos);
#ifndef _WIN32  // POSIX modes; on Windows they get the profile's default permissions
        // The file is private to its owner. So are the new data folder and the top folder the save
        // created, which shows created parents get 0700 too.
        QCOMPARE(Mode(file), 0600);
        QCOMPARE(Mode(local + "/lumetrica/kestrin"), 0700);
        QCOMPARE(Mode(FScratch->Path() + "/home"), 0700);
#endif
    }

    void firstAccessRefusals_data() {
        QTest::addColumn<QString>("edit1");
        QTest::addColumn<QString>("edit2");
        QTest::addColumn<bool>("viaEnter");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("edit2After");
        // Column order is: Edit1, Edit2, use Enter, expected message, name of the focused widget,
        // and Edit2 afterwards. A blank Edit1 is checked first and leaves Edit2 alone, a blank
        // Edit2 keeps its text, and only a mismatch clears Edit2.
        QTest::newRow("empty") << ""
                               << "secret" << false << QByteArray::fromStdString(kBlank) << "Edit1"
                               << "secret";
        QTest::newRow("spaces and tabs") << " \t  "
                                         << " \t  " << false << QByteArray::fromStdString(kBlank) << "Edit1"
                                         << " \t  ";
        QTest::newRow("empty, Enter") << ""
                                      << "" << true << QByteArray::fromStdString(kBlank) << "Edit1"
                                      << "";
        QTest::newRow("retype empty") << "secret"
                                      << "" << false << QByteArray::fromStdString(kRetype) << "Edit2"
                                      << "";
        QTest::newRow("retype blank, Enter") << "secret"
                                             << "  " << true << QByteArray::fromStdString(kRetype) << "Edit2"
                                             << "  ";
        // The comparison is exact, so case and a trailing space both count as different.
        QTest::newRow("case differs") << "Secret"
                                      << "secret" << false << QByteArray::fromStdString(kNotEquals) << "Edit2"
                                      << "";
        QTest::newRow("trailing space differs, Enter")
            << "secret"
            << "secret " << true << QByteArray::fromStdString(kNotEquals) << "Edit2"
            << "";
    }

    void firstAccessRefusals() {
        QFETCH(QString, edit1);
        QFETCH(QString, edit2);
        QFETCH(bool, viaEnter);
        QFETCH(QByteArray, message);
        QFETCH(QString, focus);
        QFETCH(QString, edit2After);
        TForm1& form = Open();
        const int terminatesBefore = kestrin::ui::TerminateRequests();
        form.Edit1->setText(edit1);
        form.Edit2->setText(edit2);
        if (viaEnter)
            PressEnter(form.Edit1);
        else
            QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ShowMessage"});
        QCOMPARE(QByteArray::fromStdString(FDialogs.Messages().front()), message);
        // Focus goes to the box at fault: Edit1 when it is blank, and Edit2 both when it is blank
        // and when it does not match.
        QCOMPARE(form.focusWidget()->objectName(), focus);
        QCOMPARE(form.Edit1->text(), edit1);  // Edit1 always keeps its text
        QCOMPARE(form.Edit2->text(), edit2After);
        // Refusals write nothing, request no termination and keep the first-access title.
        QVERIFY(!QFile::exists(QString::fromStdString(PasswordFile())));
        QCOMPARE(kestrin::ui::TerminateRequests(), terminatesBefore);
        QCOMPARE(form.windowTitle(), QStringLiteral("Kestrin - First Access - Save"));
    }

    void firstAccessCannotCreateTheFile() {
        // The local application-data "folder" is a file: the data folder
        // cannot be made, so the file cannot be created.
        const std::string notAFolder = FScratch->File("plain-file");
        // A file stands where LOCALAPPDATA should be a folder, so every path below it fails at the
        // folder step.
        WriteFileBytes(notAFolder, "x");
        UseLocalAppData(notAFolder);
        TForm1& form = Open();
        QCOMPARE(form.windowTitle(), QStringLiteral("Kestrin - First Access - Save"));
        const int terminatesBefore = kestrin::ui::TerminateRequests();
        form.Edit1->setText(QStringLiteral("secret"));
        form.Edit2->setText(QStringLiteral("secret"));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ErrorBox"});
        // The expected path is built with the platform separator, because the message carries the
        // path in native form.
        const std::string separator(1, kestrin::platform::PathSeparator());
        const std::string expectedStart = "Unable to create file \"" + notAFolder + separator + "lumetrica" +
                                          separator + "kestrin" + separator + "senha_app.dat\": ";
        const std::string& text = FDialogs.Calls.front().Text;
        QVERIFY2(text.rfind(expectedStart, 0) == 0, text.c_str());
        // The text must be longer than the prefix and the tail together. That proves a non-empty
        // system reason sits between the quoted path and the tail.
        QVERIFY(text.size() > expectedStart.size() + kBoxTail.size());
        QVERIFY(text.compare(text.size() - kBoxTail.size(), kBoxTail.size(), kBoxTail) == 0);
        QCOMPARE(kestrin::ui::TerminateRequests(), terminatesBefore);
        QCOMPARE(form.Edit1->text(), QStringLiteral("secret"));
        QCOMPARE(form.Edit2->text(), QStringLiteral("secret"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Kestrin - First Access - Save"));
    }

    // A lost master password file, in a folder of the compatible format:
    // first access with the document's password stores it again and leaves
    // the document as it is, and the next start opens the document under it.
    void aLostPasswordFileIsMadeAgainByFirstAccess() {
        // A content file already sits in the data folder with no password file. The window must
        // still open in first-access mode and must not rewrite the document.
        std::filesystem::create_directories(DataFolder());
        const std::string content = DataFolder() + "/contend.dat";
        WriteContentFile(content, "accounts\r\nnotes", "pw");
        const std::string before = ReadFileBytes(content);

        TForm1& first = Open();
        QCOMPARE(first.windowTitle(), QStringLiteral("Kestrin - First Access - Save"));
        first.Edit1->setText(QStringLiteral("pw"));
        first.Edit2->setText(QStringLiteral("pw"));
        QTest::mouseClick(first.BitBtn1, Qt::LeftButton);
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSaved});
        QVERIFY(ReadFileBytes(content) == before);

        FDialogs.Clear();
        // A second window reads the folder again and now finds the password file, so it opens in
        // login mode.
        TForm1& next = Open();  // the next start
        QCOMPARE(next.windowTitle(), QStringLiteral("Kestrin - Login"));
        QString shown;
        QTimer poll;
        // The poll waits until the editor is modal and its status bar says "Ready!", which is when
        // loading has finished. It then captures the text and closes the editor so the click can
        // return.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget() == Form2 &&
                Form2->StatusBar1->currentMessage() == QStringLiteral("Ready!")) {
                shown = Form2->Memo1->toPlainText();
                Form2->close();
            }
        });
        poll.start(10);
        next.Edit1->setText(QStringLiteral("pw"));
        QTest::mouseClick(next.BitBtn1, Qt::LeftButton);  // returns once the editor has closed
        QVERIFY(FDialogs.Calls.empty());
        // The CRLF-separated content comes back with LF line ends and a trailing newline:
        // "accounts\r\nnotes" becomes "accounts\nnotes\n".
        QCOMPARE(shown, QStringLiteral("accounts\nnotes\n"));
        QVERIFY(ReadFileBytes(content) == before);
    }

    // A full disk at first access: the error box gives the system's reason,
    // no file is left, and the window stays at first access with the typing.
    void firstAccessOnAFullDiskSaysWhy() {
        TForm1& form = Open();
        QCOMPARE(form.windowTitle(), QStringLiteral("Kestrin - First Access - Save"));
        form.Edit1->setText(QStringLiteral("secret"));
        form.Edit2->setText(QStringLiteral("secret"));
        {
            // Every write fails while the faulty file system is in scope. It is dropped before the
            // asserts, so they read the real disk.
            FaultyFileSystem disk;
            disk.WritesFailFrom = 0;
            QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        }
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ErrorBox"});
        // The box text is built by the same ExceptionBoxText the window uses, around the system's
        // text for kDiskFull.
        QCOMPARE(FDialogs.Calls[0].Text,
                 kestrin::ui::ExceptionBoxText("Stream write error: " + kestrin::platform::ErrorText(kDiskFull)));
        // The failed save leaves no partial password file behind.
        QVERIFY(!std::filesystem::exists(DataFolder() + "/senha_app.dat"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Kestrin - First Access - Save"));
        QCOMPARE(form.Edit1->text(), QStringLiteral("secret"));
    }

    // ---- the Enter key -----------------------------------------------------

    void enterInPasswordBoxIsSwallowed_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        // The keypad Enter and extra modifiers must act like a plain Return. Modifiers are passed
        // as ints because the data columns are int.
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Shift+Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier | Qt::ControlModifier);
        QTest::newRow("Alt+keypad Enter") << int(Qt::Key_Enter) << int(Qt::AltModifier | Qt::KeypadModifier);
    }

    void enterInPasswordBoxIsSwallowed() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        TForm1& form = Open();
        QSignalSpy returnPressed(form.Edit1, &QLineEdit::returnPressed);
        form.Edit1->setText(QStringLiteral("secret"));
        // Edit2 is empty here, so a handled Enter shows the retype message. That message is the
        // proof that the window acted on the key.
        PressEnter(form.Edit1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kRetype});
        // QLineEdit::returnPressed is never emitted for Edit1, which shows the key is taken before
        // the line edit's own handling.
        QCOMPARE(returnPressed.count(), 0);
    }

    void otherKeysReachTheBoxes() {
        TForm1& form = Open();
        QSignalSpy returnPressed(form.Edit2, &QLineEdit::returnPressed);
        QTest::keyClicks(form.Edit1, QStringLiteral("ab"));
        QCOMPARE(form.Edit1->text(), QStringLiteral("ab"));
        // Enter in the second box starts nothing of the window's own.
        form.Edit2->setText(QStringLiteral("ab"));
        // In Edit2 the Enter reaches the line edit normally: returnPressed fires once, and there
        // is no dialog and no saved file.
        PressEnter(form.Edit2);
        QVERIFY(FDialogs.Calls.empty());
        QCOMPARE(returnPressed.count(), 1);
        QVERIFY(!QFile::exists(QString::fromStdString(PasswordFile())));
    }

    // ---- login -------------------------------------------------------------

    void loginModeHidesTheRepeatBox() {
        // A valid record of 6 bytes is enough to switch the window to login mode when it opens.
        WriteRecord(PasswordFile(), 6, "secret");
        TForm1& form = Open();
        QCOMPARE(form.windowTitle(), QStringLiteral("Kestrin - Login"));
        QCOMPARE(form.BitBtn1->text(), QStringLiteral("Enter"));
        QVERIFY(form.Label1->isVisible());
        QVERIFY(form.Edit1->isVisible());
        QVERIFY(!form.Label2->isVisible());
        QVERIFY(!form.Edit2->isVisible());
        QVERIFY(!form.Label3->isVisible());
    }

    void rightPasswordOpensTheEditor_data() {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("viaEnter");
        // The button row keeps its leading and trailing spaces in both the stored and typed
        // password. The Enter row uses non-ASCII UTF-8 bytes.
        QTest::newRow("button") << QByteArray(" s3cret pass ") << false;
        QTest::newRow("Enter") << QByteArray("\xC3\xA7\xC3\xA3o-1") << true;
    }

    void rightPasswordOpensTheEditor() {
        QFETCH(QByteArray, password);
        QFETCH(bool, viaEnter);
        WriteRecord(PasswordFile(), static_cast<int32_t>(password.size()), password.toStdString());
        TForm1& form = Open();
        form.Edit1->setText(QString::fromUtf8(password));
        {
            // The closer's scope ends right after the modal count is checked, so its timer stops
            // before the asserts on Form2.
            EditorCloser closer;
            if (viaEnter)
                PressEnter(form.Edit1);
            else
                QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
            QCOMPARE(closer.ShownModally, 1);
        }
        // The editor receives exactly the password bytes that were typed. The typed text is left
        // in Edit1 while the editor runs.
        QCOMPARE(QByteArray::fromStdString(Form2->SenhaAtual), password);
        QCOMPARE(form.Edit1->text(), QString::fromUtf8(password));  // kept behind the editor
        for (const auto& text : FDialogs.Messages()) QVERIFY(text != kRefused);
        QVERIFY(NoErrorBox());
    }

    void wrongPasswordIsRefused_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("viaEnter");
        QTest::newRow("other") << "wrong" << false;
        QTest::newRow("case differs") << "S3cret" << false;
        QTest::newRow("trailing space") << "s3cret " << true;
        QTest::newRow("prefix") << "s3cre" << false;
        // With Enter, an empty entry goes straight to the compare and is refused. The button path
        // instead shows the blank message; see blankEntryInLoginModeByButton.
        QTest::newRow("empty, Enter skips the blank test") << "" << true;
    }

    void wrongPasswordIsRefused() {
        QFETCH(QString, typed);
        QFETCH(bool, viaEnter);
        WriteRecord(PasswordFile(), 6, "s3cret");
        TForm1& form = Open();
        form.Edit1->setText(typed);
        EditorCloser closer;
        if (viaEnter)
            PressEnter(form.Edit1);
        else
            QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ShowMessage"});
        QCOMPARE(FDialogs.Messages().front(), kRefused);
        // A refused login clears Edit1 and puts focus back on it. The editor is never run.
        QVERIFY(form.Edit1->text().isEmpty());
        QCOMPARE(form.focusWidget(), form.Edit1);
        QCOMPARE(closer.ShownModally, 0);
        QVERIFY(Form2->SenhaAtual.empty());
    }

    // A protected folder: only its password opens it, the key is derived
    // once here (the window disabled, a wait cursor, a word) and serves the
    // editor; a master password file that cannot be taken says what it is.
    void aProtectedFolderOpensOnlyWithItsPassword() {
        // Small derivation settings keep the test fast. TRestore puts back the default settings on
        // every exit from this function, including the early return of a failing QCOMPARE.
        kestrin::UseKdfSettingsForTests({{16 * 1024, 2, 1}, kestrin::kTestKdfBounds});
        struct TRestore {
            ~TRestore() { kestrin::UseKdfSettingsForTests({}); }
        } restore;
        std::filesystem::create_directories(DataFolder());
        // The verifier is written with a key derived from "s3cret", so only that typed password
        // derives a matching key.
        const kestrin::TProtectedKey key =
            kestrin::TProtectedKey::Derive("s3cret", kestrin::NewKeySource({16 * 1024, 2, 1}), kestrin::kTestKdfBounds);
        kestrin::WritePasswordVerifier(PasswordFile(), key);
        TForm1& form = Open();

        form.Edit1->setText(QStringLiteral("wrong"));
        bool sawWorking = false;
        QTimer poll;
        // The poll runs every 1 ms so it catches the short working phase: the window disabled,
        // Label3 showing the checking text, and a wait override cursor all at once.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!form.isEnabled() && form.Label3->isVisible() &&
                form.Label3->text() == QStringLiteral("Checking the password...") &&
                QApplication::overrideCursor() != nullptr && QApplication::overrideCursor()->shape() == Qt::WaitCursor)
                sawWorking = true;
        });
        poll.start(1);
        {
            EditorCloser closer;
            QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
            QCOMPARE(closer.ShownModally, 0);
        }
        poll.stop();
        // Once the check is over, the window is enabled again, Label3 is hidden and no override
        // cursor remains, whatever the outcome.
        QVERIFY(sawWorking);
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kRefused});
        QVERIFY(form.isEnabled());
        QVERIFY(!form.Label3->isVisible());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(Form2->SenhaAtual.empty());

        FDialogs.Clear();
        form.Edit1->setText(QStringLiteral("s3cret"));
        {
            EditorCloser closer;
            PressEnter(form.Edit1);
            QCOMPARE(closer.ShownModally, 1);
        }
        QCOMPARE(Form2->SenhaAtual, std::string("s3cret"));
        // The editor's session is marked protected, so it uses the key derived at login instead of
        // deriving one again.
        QVERIFY(Form2->Session().Protected());
        QVERIFY(FDialogs.Messages().empty());

        // A verifier cut short is no wrong password: the box says what it is.
        const std::string bytes = ReadFileBytes(PasswordFile());
        // Dropping the last byte damages the verifier. The correct password then gets the Damaged
        // status text instead of the refusal, and the editor does not run.
        WriteFileBytes(PasswordFile(), bytes.substr(0, bytes.size() - 1));
        FDialogs.Clear();
        form.Edit1->setText(QStringLiteral("s3cret"));
        {
            EditorCloser closer;
            QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
            QCOMPARE(closer.ShownModally, 0);
        }
        QCOMPARE(FDialogs.Messages(),
                 std::vector<std::string>{kestrin::ProtectedStatusMessage(kestrin::TProtectedStatus::Damaged)});
    }

    void blankEntryInLoginModeByButton() {
        WriteRecord(PasswordFile(), 6, "s3cret");
        TForm1& form = Open();
        // By button, an entry of only spaces shows the blank message and keeps the spaces. This is
        // unlike the Enter path.
        form.Edit1->setText(QStringLiteral("  "));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kBlank});
        QCOMPARE(form.Edit1->text(), QStringLiteral("  "));
        QCOMPARE(form.focusWidget(), form.Edit1);
    }

    void emptyStoredPasswordNeverGrantsAccess_data() {
        // -1000 is a marker for this test only. The record is written with length 6 so the window
        // opens in login mode, and the file is then deleted before the attempt.
        QTest::addColumn<int>("storedLength");  // -1000: the file is removed after opening
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("viaEnter");
        QTest::newRow("N 0, empty entry") << 0 << "" << true;
        QTest::newRow("N 0, typed") << 0 << "secret" << false;
        QTest::newRow("N -1, empty entry") << -1 << "" << true;
        // Zero, negative and INT32_MIN lengths never count as an empty password that an empty
        // entry could match. Every row ends in the plain refusal.
        QTest::newRow("N most negative") << int(INT32_MIN) << "" << true;
        QTest::newRow("file removed, empty entry") << -1000 << "" << true;
        QTest::newRow("file removed, typed") << -1000 << "secret" << false;
    }

    void emptyStoredPasswordNeverGrantsAccess() {
        QFETCH(int, storedLength);
        QFETCH(QString, typed);
        QFETCH(bool, viaEnter);
        WriteRecord(PasswordFile(), storedLength == -1000 ? 6 : storedLength, "secret");
        TForm1& form = Open();
        QCOMPARE(form.windowTitle(), QStringLiteral("Kestrin - Login"));
        // The file is deleted after Open, so the window has already picked login mode when the
        // attempt finds no file.
        if (storedLength == -1000) std::filesystem::remove(PasswordFile());
        form.Edit1->setText(typed);
        EditorCloser closer;
        if (viaEnter)
            PressEnter(form.Edit1);
        else
            QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kRefused});
        QCOMPARE(closer.ShownModally, 0);
        QVERIFY(Form2->SenhaAtual.empty());
        QVERIFY(form.Edit1->text().isEmpty());
    }

    // Kind 0 is an empty file, kind 1 claims 5 bytes where only 4 follow, and kind 2 claims
    // INT32_MAX bytes.
    void unreadableFileGoesToTheErrorBox_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("0-byte file") << 0;
        QTest::newRow("length beyond the data") << 1;
        QTest::newRow("huge length") << 2;
    }

    void unreadableFileGoesToTheErrorBox() {
        QFETCH(int, kind);
        if (kind == 0) {
            std::filesystem::create_directories(DataFolder());
            WriteFileBytes(PasswordFile(), "");
        } else {
            // A 4-byte field plus "abcd" is 8 bytes, which is one block, so any length above 4
            // reads past the data.
            WriteRecord(PasswordFile(), kind == 1 ? 5 : INT32_MAX, "abcd");  // 8 bytes: room for 4
        }
        TForm1& form = Open();
        QCOMPARE(form.windowTitle(), QStringLiteral("Kestrin - Login"));
        form.Edit1->setText(QStringLiteral("abcd"));
        EditorCloser closer;
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ErrorBox"});
        // The caption is the executable's name, which is kestrin_login_tests for this test binary.
        QCOMPARE(FDialogs.Calls.front().Caption, std::string("kestrin_login_tests"));
        QCOMPARE(FDialogs.Calls.front().Text,
                 std::string("Stream read error.\r\n\r\nPress OK to close this message and go on working.\r\n"
                             "Press Abort to end Kestrin at once: changes not saved are lost."));
        // OK: the window goes on as the failure found it.
        QCOMPARE(form.Edit1->text(), QStringLiteral("abcd"));
        QCOMPARE(closer.ShownModally, 0);
        QVERIFY(form.isVisible());
        // ... and the next attempt reads the file anew.
        WriteRecord(PasswordFile(), 4, "abcd");
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        QCOMPARE(closer.ShownModally, 1);
    }

    // ---- window ------------------------------------------------------------

    void focusStartsOnExitAndFollowsTheTabOrder_data() {
        QTest::addColumn<bool>("loginMode");
        QTest::addColumn<QStringList>("order");
        // Focus starts on the exit button and Tab wraps back to it. In login mode the hidden Edit2
        // is skipped.
        QTest::newRow("first access") << false << QStringList{"Button1", "Edit1", "Edit2", "BitBtn1", "Button1"};
        QTest::newRow("login") << true << QStringList{"Button1", "Edit1", "BitBtn1", "Button1"};
    }

    void focusStartsOnExitAndFollowsTheTabOrder() {
        QFETCH(bool, loginMode);
        QFETCH(QStringList, order);
        if (loginMode) WriteRecord(PasswordFile(), 6, "secret");
        TForm1& form = Open();
        QVERIFY(QApplication::focusWidget() != nullptr);
        QCOMPARE(QApplication::focusWidget()->objectName(), order.front());
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), order[i]);
        }
        // Neither button answers Enter on behalf of the window.
        for (auto* button : {form.BitBtn1, form.Button1}) {
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        }
    }

    void layoutIsFixedAndCentred() {
        TForm1& form = Open();
        // The size is checked in logical pixels. The frame is centred on the available area to
        // within 2 px on each axis.
        QCOMPARE(form.size(), QSize(430, 212));
        const QRect area = form.screen()->availableGeometry();
        QVERIFY(qAbs(form.frameGeometry().center().x() - area.center().x()) <= 2);
        QVERIFY(qAbs(form.frameGeometry().center().y() - area.center().y()) <= 2);
        QVERIFY(form.windowFlags().testFlags(Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint));

        const auto checkPlaces = [&] {
            QCOMPARE(form.Button1->geometry(), QRect(312, 144, 107, 48));
            QCOMPARE(form.BitBtn1->geometry(), QRect(32, 144, 107, 48));
            QCOMPARE(form.Edit1->geometry(), QRect(104, 25, 315, 23));
            QCOMPARE(form.Edit2->geometry(), QRect(104, 80, 315, 23));
            QCOMPARE(form.Label1->pos(), QPoint(27, 25));
            QCOMPARE(form.Label2->pos(), QPoint(27, 80));
            QCOMPARE(form.Label3->pos(), QPoint(96, 112));
        };
        checkPlaces();
        // After a resize to 700x500 and one pass of the event loop, every control keeps its place.
        // Positions are fixed, with no layout moving them.
        form.resize(700, 500);
        QTest::qWait(0);
        checkPlaces();

        QCOMPARE(form.Button1->text(), QStringLiteral("Exit"));
        QCOMPARE(form.Label1->text(), QStringLiteral("Pass:"));
        QCOMPARE(form.Label2->text(), QStringLiteral("Repeat Pass:"));
        QCOMPARE(form.Label3->text(), QStringLiteral("Welcome! Please insert and re-type a password!"));
        // Each label is exactly its size hint. Label3 must end inside the 430-px width.
        for (auto* label : {form.Label1, form.Label2, form.Label3}) QCOMPARE(label->size(), label->sizeHint());
        QVERIFY(form.Label3->geometry().right() < 430);
        QCOMPARE(form.BitBtn1->iconSize(), QSize(24, 24));
        for (auto* edit : {form.Edit1, form.Edit2}) {
            QCOMPARE(edit->echoMode(), QLineEdit::Password);
            // The echo mode is Password and the style's mask character is '*' for both boxes.
            QCOMPARE(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), int('*'));
        }
        // Every direct child widget must carry an accessible name. A failure reports the object
        // name of the widget without one.
        for (QWidget* control : form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
    }

    // ---- error box, termination, density -----------------------------------

    void exceptionBoxText_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("first");
        QTest::newRow("full stop added") << QByteArray("Stream read error") << QByteArray("Stream read error.");
        QTest::newRow("full stop kept") << QByteArray("Done.") << QByteArray("Done.");
        // Only the end of the whole message gets the full stop, so a CRLF-split text gains one
        // stop, after "b".
        QTest::newRow("several lines") << QByteArray("a.\r\nb") << QByteArray("a.\r\nb.");
        // The text ends in "denied", not in the quote, so it gains a stop like any other message.
        QTest::newRow("ends in a quote") << QByteArray("Unable to open file \"/x.dat\": Permission denied")
                                         << QByteArray("Unable to open file \"/x.dat\": Permission denied.");
    }

    void exceptionBoxText() {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, first);
        QCOMPARE(kestrin::ui::ExceptionBoxText(message.toStdString()), first.toStdString() + kBoxTail);
    }

    void exceptionBoxTitleIsTheExecutableName() {
        // A name with a dot and a space: only the last extension goes.
        const std::string copy = FScratch->File("Kestrin Tool.v2.exe");
        std::filesystem::copy_file(QCoreApplication::applicationFilePath().toStdString(), copy);
        std::unique_ptr<QProcess> child(
            RunChild(QString::fromStdString(copy), QStringLiteral("title"), QProcessEnvironment::systemEnvironment()));
        QCOMPARE(child->exitCode(), 0);
        QCOMPARE(child->readAllStandardOutput().trimmed(), QByteArray("Kestrin Tool.v2"));
    }

    void abortInTheErrorBoxEndsTheProcessAtOnce() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child uses the scratch folder as its LOCALAPPDATA so it touches no real data.
        env.insert(QStringLiteral("LOCALAPPDATA"), QString::fromStdString(FScratch->Path()));
        std::unique_ptr<QProcess> child(
            RunChild(QCoreApplication::applicationFilePath(), QStringLiteral("abort"), env));
        // The child scripts Abort in the error box. Exit code 0 with "error box" printed and no
        // "continued" shows the process ended inside the box, before RunHandler returned. The
        // child's own fallback paths exit with 7.
        QCOMPARE(child->exitStatus(), QProcess::NormalExit);
        const QByteArray output = child->readAllStandardOutput();
        QCOMPARE(child->exitCode(), 0);
        QVERIFY2(output.contains("error box"), output.constData());
        QVERIFY2(!output.contains("continued"), output.constData());
    }

    void windowsScaleWithTheScreenDensity() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LOCALAPPDATA"), QString::fromStdString(FScratch->Path()));
        // QT_SCALE_FACTOR is read when the child's QApplication starts, which is why this check
        // needs a separate process.
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
        std::unique_ptr<QProcess> child(
            RunChild(QCoreApplication::applicationFilePath(), QStringLiteral("density"), env));
        QCOMPARE(child->exitCode(), 0);
        const QList<QByteArray> sizes = child->readAllStandardOutput().trimmed().split(' ');
        // The grabs are in device pixels. 430x212 times 1.5 gives 645x318, and 107x48 gives
        // 160.5x72, with the width rounding to 161.
        QCOMPARE(sizes.value(0), QByteArray("645x318"));  // the window
        QCOMPARE(sizes.value(1), QByteArray("161x72"));   // a button of 107 x 48
    }

    void terminateEndsTheEditorsModalLoopAndTheMainLoop() {
        WriteRecord(PasswordFile(), 6, "secret");
        TForm1& form = Open();
        form.Edit1->setText(QStringLiteral("secret"));
        bool handlerReturned = false;
        // The click runs inside the main loop. It blocks in the editor's modal loop until the poll
        // calls Terminate, which must unwind that inner loop and then the outer one.
        QTimer::singleShot(0, &form, [&] {
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (QApplication::activeModalWidget() == Form2) {
                    poll.stop();
                    kestrin::ui::Terminate();
                }
            });
            poll.start(10);
            QTest::mouseClick(form.BitBtn1, Qt::LeftButton);  // runs the editor modally
            handlerReturned = true;
        });
        Watchdog watchdog;
        QCOMPARE(QApplication::exec(), 0);
        // handlerReturned proves the click came back out of the modal loop. The editor is hidden
        // and still holds the password.
        QVERIFY(handlerReturned);
        QCOMPARE(Form2->SenhaAtual, std::string("secret"));
        QVERIFY(!Form2->isVisible());
    }

    void registrationEndsTheMainLoop() {
        TForm1& form = Open();
        form.Edit1->setText(QStringLiteral("secret"));
        form.Edit2->setText(QStringLiteral("secret"));
        // Saving through Enter from inside exec shows that the first-access termination request
        // ends the main loop with code 0.
        QTimer::singleShot(0, &form, [&] { PressEnter(form.Edit1); });
        Watchdog watchdog;
        QCOMPARE(QApplication::exec(), 0);
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSaved});
        QVERIFY(kestrin::FileExists(PasswordFile()));
    }

    // One Kestrin per data folder: a second start while one holds the folder
    // says so and touches no file, neither what killed saves left nor what a
    // password change of the running one has staged or committed; once the
    // first has gone, a start goes on, clears the leftovers and finishes or
    // drops the change.
    void secondStartOnTheSameDataFolderSaysSoAndEnds_data() {
        // Each row leaves one kind of file that the second start must not touch: a temporary file
        // from a killed save, a staged content file, or a committed change's marker and staged
        // files.
        QTest::addColumn<QString>("left");
        QTest::newRow("a killed save's temporary file") << "save";
        QTest::newRow("a staged content file") << "staged";
        QTest::newRow("a committed change's marker and staged files") << "marker";
    }
    void secondStartOnTheSameDataFolderSaysSoAndEnds() {
        QFETCH(QString, left);
        UseLocalAppData(FScratch->File("first run"));  // no data folder yet
        const std::string folder = FScratch->File("first run/lumetrica/kestrin");
        // Snapshot of name to bytes for every file in the data folder. The lock file is left out,
        // so the snapshots compare only the data files.
        const auto files = [&] {
            std::map<std::string, std::string> bytes;
            // (On Windows the folder is held through a lock file in it.)
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().filename() != kestrin::LOCK_FILE_NAME)
                    bytes[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
            return bytes;
        };
        {
            // The first claim creates the data folder and holds it without any dialog. Just after
            // the claim the folder has no data files.
            const std::unique_ptr<kestrin::TInstanceLock> first = kestrin::app::ClaimDataFolder();
            QVERIFY(first != nullptr && first->Held());
            QVERIFY(FDialogs.Calls.empty());
            QVERIFY(files().empty());  // the folder itself is locked

            if (left == "save") WriteFileBytes(folder + "/.contend.dat.kestrin-save-Ab12Cd", "left by a killed save");
            if (left == "staged") WriteFileBytes(folder + "/contend.dat.password-change", "staged by the first");
            if (left == "marker") {
                kestrin::WritePasswordFile(folder + "/senha_app.dat", "old", kKeyPhrase);
                WriteContentFile(folder + "/contend.dat", "text\r\n", "old");
                // The change to "new" is stopped after its marker is written, so a change is
                // pending while the first holder still owns the folder.
                ChangePasswordCutShortAfter(folder + "/", "text\r\n", kestrin::TPasswordChangeStep::MarkerWritten);
                QVERIFY(kestrin::PasswordChangePending(folder + "/"));
            }
            const std::map<std::string, std::string> before = files();
            // The second claim gets nullptr, shows a single message and leaves every byte of every
            // file as it was.
            QVERIFY(kestrin::app::ClaimDataFolder() == nullptr);
            QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ShowMessage"});
            QCOMPARE(FDialogs.Messages(), std::vector<std::string>{"Kestrin is already open."});
            QVERIFY(files() == before);
        }
        FDialogs.Clear();
        // The first lock was released at the end of the block above, so this claim succeeds
        // silently.
        const std::unique_ptr<kestrin::TInstanceLock> next = kestrin::app::ClaimDataFolder();
        QVERIFY(next != nullptr && next->Held());
        QVERIFY(FDialogs.Calls.empty());
        // Every leftover is gone after the claim. Only the password file and the content file may
        // remain.
        for (const auto& [name, bytes] : files())
            QVERIFY2(name == "senha_app.dat" || name == "contend.dat", name.c_str());
        // In the marker row the claim finished the change, so the content now opens under "new".
        if (left == "marker") QCOMPARE(ReadContentFile(folder + "/contend.dat", "new"), std::string("text\r\n"));
    }

    // Changes the master password in folder from "old" to "new", with
    // document as the text, and stops it after step as a kill would.
    static void ChangePasswordCutShortAfter(const std::string& folder, const std::string& document,
                                            kestrin::TPasswordChangeStep last) {
        // A type local to this function, so the throw can only be caught by the catch below and
        // never by the change code.
        struct TCutShort {};
        try {
            const FakeMemo memo = FakeMemo::FromUtf8(document);
            kestrin::ChangeMasterPassword(folder, memo, "new", kKeyPhrase, kestrin::text::BestTextKernel(),
                                          [&](kestrin::TPasswordChangeStep step) {
                                              // The callback throws when it is told about the
                                              // chosen step. This leaves the folder exactly as it
                                              // stood after that step, and the exception is then
                                              // swallowed.
                                              if (step == last) throw TCutShort{};
                                          });
        } catch (const TCutShort&) {
        }
    }

    // A password change cut short after its commit: the next start finishes
    // it before the login window decides its mode; then the new password opens
    // the document byte for byte, and the old one is refused.
    void aStartFinishesACommittedPasswordChangeBeforeTheLogin() {
        const std::string folder = DataFolder() + "/";
        const std::string document = "line one\r\n\xC3\xA9 two\r\n";
        kestrin::WritePasswordFile(PasswordFile(), "old", kKeyPhrase);
        WriteContentFile(folder + "contend.dat", document, "old");
        // Stopping after the password is replaced leaves a pending change that a later start must
        // finish.
        ChangePasswordCutShortAfter(folder, document, kestrin::TPasswordChangeStep::PasswordReplaced);
        QVERIFY(kestrin::PasswordChangePending(folder));

        const std::unique_ptr<kestrin::TInstanceLock> lock = kestrin::app::ClaimDataFolder();
        // Claiming the folder completes the change before any window opens. Afterwards nothing is
        // pending and the content reads under "new".
        QVERIFY(!kestrin::PasswordChangePending(folder));
        QCOMPARE(ReadContentFile(folder + "contend.dat", "new"), document);
        TForm1& form = Open();
        QCOMPARE(form.windowTitle(), QStringLiteral("Kestrin - Login"));

        form.Edit1->setText(QStringLiteral("old"));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kRefused});
        QVERIFY(!Form2->isVisible());

        FDialogs.Clear();
        QString shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget() != Form2 ||
                Form2->StatusBar1->currentMessage() != QStringLiteral("Ready!"))
                return;
            shown = Form2->Memo1->toPlainText();
            Form2->close();
        });
        poll.start(10);
        form.Edit1->setText(QStringLiteral("new"));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);  // returns once the editor has closed
        QVERIFY(FDialogs.Calls.empty());
        QCOMPARE(Form2->SenhaAtual, std::string("new"));
        // The document, with a CRLF and UTF-8 é, shows with LF ends and its é intact, which shows
        // the re-encrypted content is byte-exact.
        QCOMPARE(shown, QString::fromUtf8("line one\n\xC3\xA9 two\n"));
    }

    // A change cut short after its commit, whose recovery cannot finish
    // (another program holds the content file): the start says why, and
    // nobody logs in, with the old password or the new one, until it can;
    // then the new password opens the document, the pair under it.
    void aStartWhoseRecoveryFailsLetsNobodyInUntilItCan() {
        const std::string folder = DataFolder() + "/";
        const std::string document = "line one\r\n";
        kestrin::WritePasswordFile(PasswordFile(), "old", kKeyPhrase);
        WriteContentFile(folder + "contend.dat", document, "old");
        ChangePasswordCutShortAfter(folder, document, kestrin::TPasswordChangeStep::MarkerWritten);
        const QString unfinished = QStringLiteral("An earlier password change could not be finished: ");
        // The faulty file system holds contend.dat, so recovery fails at claim time. The error box
        // text starts with the unfinished-change reason.
        auto disk = std::make_unique<FaultyFileSystem>();
        disk->Held = {"contend.dat"};
        const std::unique_ptr<kestrin::TInstanceLock> lock = kestrin::app::ClaimDataFolder();
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ErrorBox"});
        QVERIFY(QString::fromStdString(FDialogs.Calls[0].Text).startsWith(unfinished));
        TForm1& form = Open();
        // While recovery keeps failing, each login attempt retries it and shows the same error
        // box, with the old password and with the new one. The editor stays shut.
        for (const char* typed : {"old", "new"}) {
            FDialogs.Clear();
            form.Edit1->setText(QString::fromLatin1(typed));
            QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
            QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ErrorBox"});
            QVERIFY(QString::fromStdString(FDialogs.Calls[0].Text).startsWith(unfinished));
            QVERIFY(!Form2->isVisible());
        }
        // Releasing the hold lets the next attempt finish recovery before it checks the password.
        disk.reset();  // the other program lets the file go

        FDialogs.Clear();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget() == Form2 &&
                Form2->StatusBar1->currentMessage() == QStringLiteral("Ready!"))
                Form2->close();
        });
        poll.start(10);
        form.Edit1->setText(QStringLiteral("new"));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);  // returns once the editor has closed
        QVERIFY(FDialogs.Calls.empty());
        // After that attempt the password file holds "new", the content reads under "new" and no
        // change is pending.
        QCOMPARE(kestrin::ReadPasswordFile(PasswordFile(), kKeyPhrase), std::string("new"));
        QCOMPARE(ReadContentFile(folder + "contend.dat", "new"), document);
        QVERIFY(!kestrin::PasswordChangePending(folder));
    }

    // Where no lock can be had (here a file stands where the data folder's
    // parent belongs; or a file system without locks), a start says so once
    // and goes on.
    void startWithoutALockSaysSoOnceAndGoesOn() {
        const std::string notAFolder = FScratch->File("plain-file");
        WriteFileBytes(notAFolder, "x");
        UseLocalAppData(notAFolder);
        const std::unique_ptr<kestrin::TInstanceLock> lock = kestrin::app::ClaimDataFolder();
        // The claim returns a lock object marked Unavailable instead of nullptr, so the start goes
        // on after one message.
        QVERIFY(lock != nullptr && lock->Unavailable());
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ShowMessage"});
        QCOMPARE(FDialogs.Messages(),
                 std::vector<std::string>{"Kestrin could not make sure it is the only one open on its data folder."});
    }

    void closingTheLoginWindowEndsTheMainLoop_data() {
        QTest::addColumn<bool>("exitButton");
        QTest::newRow("Exit") << true;
        QTest::newRow("title-bar close") << false;
    }

    void closingTheLoginWindowEndsTheMainLoop() {
        QFETCH(bool, exitButton);
        TForm1& form = Open();
        // The close is started from inside exec. Both the exit button and a window-system close
        // must end the loop with code 0 and no dialog.
        QTimer::singleShot(0, &form, [&] {
            if (exitButton)
                QTest::mouseClick(form.Button1, Qt::LeftButton);
            else
                form.windowHandle()->close();
        });
        Watchdog watchdog;
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!form.isVisible());
        QVERIFY(FDialogs.Calls.empty());
    }
};

// Scenarios run in a child process of the test executable.
static int RunChildScenario(const std::string& scenario) {
    // Prints the title that error boxes would use, so the parent can compare it with the copied
    // executable's name.
    if (scenario == "title") {
        std::printf("%s\n", kestrin::ui::ApplicationTitle().c_str());
        return 0;
    }
    if (scenario == "abort") {
        ScriptedDialogs dialogs;
        // The one scripted error box answers Abort, and its callback prints "error box" and
        // flushes before the box returns, so the line survives an immediate exit.
        dialogs.ErrorBoxAborts = {true};
        dialogs.OnCall = [](const DialogCall&) { std::printf("error box\n"), std::fflush(stdout); };
        kestrin::ui::SetDialogs(&dialogs);
        TForm1 form;
        form.show();
        // RunHandler runs a throwing action. Both prints, and the return 7, are reached only if
        // the Abort answer does not end the process.
        QTimer::singleShot(0, &form, [] {
            kestrin::ui::RunHandler([] { throw kestrin::EReadError(); });
            std::printf("continued\n");
            QCoreApplication::exit(7);
        });
        QApplication::exec();
        std::printf("continued after the loop\n");
        return 7;
    }
    if (scenario == "density") {
        TForm1 form;
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) return 2;
        // The whole window and a button are grabbed so that their sizes come out in device pixels
        // under the scale factor.
        const QSize window = form.grab().size();
        const QSize button = form.Button1->grab().size();
        std::printf("%dx%d %dx%d\n", window.width(), window.height(), button.width(), button.height());
        return 0;
    }
    // Code 3 flags an unknown scenario name.
    return 3;
}

}  // namespace kestrin::test

int main(int argc, char* argv[]) {
    using namespace kestrin::test;
    QApplication application(argc, argv);
    const std::string childFlag = "--child=";
    // A lone "--child=" argument switches this run to a child scenario. Any other arguments go to
    // QTest.
    if (argc == 2 && std::string(argv[1]).rfind(childFlag, 0) == 0)
        return RunChildScenario(std::string(argv[1]).substr(childFlag.size()));
    LoginWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "login_window_test.moc"
