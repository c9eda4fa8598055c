// The editor window driven through its controls and keys, with scripted
// dialogs and a scratch data folder.
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "editor/text_search.h"
#include "editor/unit2.h"
#include "platform/system_error.h"
#include "storage/before_restore.h"
#include "storage/content_codec.h"
#include "storage/document_session_testing.h"
#include "storage/master_password_file.h"
#include "storage/password_change.h"
#include "storage/protected_format.h"
#include "storage/protected_format_testing.h"
#include "streams/blowfish_stream.h"
#include "streams/stream.h"
#include "streams/stream_testing.h"
#ifndef _WIN32
#include "tests/support/child_process.h"
#endif
#include "tests/support/fake_memo.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/window_test_scene.h"
#include "ui/qt_dialogs.h"
#include "ui/ui_support.h"

namespace kestrin::test {

namespace {

const char* const kSavedMessage = "Arquivo encriptado e salvo com sucesso!";
const char* const kPasswordWarning = "If your file did not open correctly, there was a password error.";
const char* const kChangedStatus = "Changed (waiting to save...)";
const char* const kNotReadMessage =
    "The document could not be read as it is. The first save keeps a copy of the file as it was.";
const char* const kNotReadStatus = "The document could not be read as it is.";
const char* const kNotTextQuestion = "The file does not open as text with this password. Restore it anyway?";

// A file in the codec's format over the plaintext given byte for byte.
void WriteRawContent(const std::string& path, const std::string& plaintext, const std::string& password) {
    kestrin::TCreatedFileStream file(path);
    kestrin::TBlowFishEncryptStream encrypt(password, file);
    encrypt.WriteBuffer(plaintext.data(), static_cast<int32_t>(plaintext.size()));
}

// The plaintext of a file in the codec's format, the zero fill left out.
std::string ReadRawContent(const std::string& path, const std::string& password) {
    kestrin::TFileStream file(path, kestrin::TFileMode::fmOpenRead);
    kestrin::TBlowFishDeCryptStream decrypt(password, file);
    std::string bytes;
    char chunk[2048];
    for (int32_t n; (n = decrypt.Read(chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return bytes;
}

// How a save fails: not at all, with an error (an exception), or refused by
// the codec without one.
enum SaveFailure { kSaves, kSaveError, kSaveRefused };

// What a key does in the editor window.
enum KeyOutcome { kKeySaves, kKeyFinds, kKeyTypes, kKeyDoesNothing };

// Counts the presses of one key that reach a control (a click with
// modifiers presses the modifier keys too).
struct KeyPressCounter : QObject {
    explicit KeyPressCounter(int key) : Key(key) {}
    int Key;
    int Count = 0;
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Key) ++Count;
        return false;
    }
};

QString Status(const TForm2& form) { return form.StatusBar1->currentMessage(); }

// The editor's text with its line breaks as "\n", every character as stored.
QString EditorText(const TForm2& form) {
    QString text = form.Memo1->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

}  // namespace

class TestEditorWindow : public QObject, WindowTestScene {
    Q_OBJECT

private:
    std::unique_ptr<TForm2> FForm;

    std::string DataFolder() const { return FScratch->File("lumetrica/kestrin"); }
    std::string ContentFile() const { return DataFolder() + "/contend.dat"; }

    // Shows the window; the content file's load waits for its first paint.
    TForm2& Show(const std::string& password = "pw") {
        FForm = std::make_unique<TForm2>();
        FForm->SenhaAtual = password;
        FForm->show();
        QApplication::setActiveWindow(FForm.get());
        return *FForm;
    }

    // Shows the window and lets it paint and open the content file.
    TForm2& Open(const std::string& password = "pw") {
        TForm2& f = Show(password);
        if (!QTest::qWaitFor([&] { return !f.FCarregando; }, 10000)) qWarning("the load did not end");
        return f;
    }

    std::string PasswordFile() const { return DataFolder() + "/senha_app.dat"; }

    // The document "text" and the master password file, both under "pw";
    // the window open on them.
    TForm2& OpenOnAStoredPassword() {
        WriteContentFile(ContentFile(), "text", "pw");
        WritePasswordFile(PasswordFile(), "pw", kestrin::ui::MasterKey());
        return Open();
    }

    // Accessors for the window's private state.
    static int Estado(const TForm2& f) { return f.Estado; }
    // The current password of a window that is open: the window's and the session's.
    static void ChangeCurrentPassword(TForm2& f, const std::string& password) {
        f.SenhaAtual = password;
        f.FSession.SetPassword(password);
    }
    static int TamanhoFonte(const TForm2& f) { return f.TamanhoFonte; }
    static std::int32_t UltimaPosicao(const TForm2& f) { return f.UltimaPosicao; }

    // Marks the document as changed the way typing does.
    void Type(TForm2& f, const QString& text) {
        f.Memo1->setFocus();
        f.Memo1->moveCursor(QTextCursor::End);
        QTest::keyClicks(f.Memo1, text);
    }

private slots:
    void init() {
        StartWindowTest();
        std::filesystem::create_directories(DataFolder());
    }

    void cleanup() {
        FDialogs.Clear();  // the window may still ask on its way out
        FDialogs.Answers.push_back(kestrin::mrNo);
        FForm.reset();
        EndWindowTest();
    }

    // ---- window ----------------------------------------------------------------

    void windowFrameAndTabOrder() {
        TForm2& f = Open();
        QCOMPARE(f.windowTitle(), QStringLiteral("Kestrin"));
        QCOMPARE(f.size(), QSize(1280, 720));
        QCOMPARE(f.minimumSize(), f.maximumSize());
        QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(f.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!f.Fonteatual->isEnabled());
        QCOMPARE(f.BitBtn5->toolTip(), QStringLiteral("Click or press F3 to search"));
        // The bold labels are not cut, whatever the face's width.
        for (QLabel* label : {f.Label1, f.Label2, f.Label3}) QVERIFY(label->width() >= label->sizeHint().width());
        for (QPushButton* zoom : {f.BitBtn1, f.BitBtn2}) {
            QVERIFY(zoom->text().isEmpty());
            QVERIFY(!zoom->toolTip().isEmpty());
            QVERIFY(!zoom->accessibleName().isEmpty());
        }

        // Tab walks the enabled controls in layout order (the disabled size
        // box is skipped) and comes back to the editor.
        const QList<QWidget*> order = {f.Memo1,   f.BitBtn1, f.BitBtn2, f.BitBtn3, f.BitBtn4, f.APesquisa,
                                       f.BitBtn5, f.BitBtn6, f.BitBtn7, f.BitBtn8, f.BitBtn9, f.Memo1};
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.Memo1->setFocus();
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order[i]);
        }
    }

    // ---- opening -----------------------------------------------------------------

    void firstShowWithoutContentFileThenSaveCreatesIt() {
        TForm2& f = Open();
        QCOMPARE(Status(f), QStringLiteral("New file not saved."));
        QCOMPARE(Estado(f), 0);
        QVERIFY(f.Fonteatual->text().isEmpty());
        QCOMPARE(EditorText(f), QStringLiteral("\n"));
        QVERIFY(!f.Memo1->verticalScrollBar()->isVisible());
        QCOMPARE(f.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QVERIFY(FDialogs.Calls.empty());

        f.BitBtn3->click();
        QVERIFY(std::filesystem::exists(ContentFile()));
        QCOMPARE(std::filesystem::file_size(ContentFile()), 8u);  // CR LF + zero fill
        QCOMPARE(ReadContentFile(ContentFile(), "pw"), std::string("\r\n"));
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSavedMessage});
        QCOMPARE(Estado(f), 0);
    }

    // A session that opened without the document as a file (none yet, or a
    // load that failed) shows no scroll bar until the text needs one, and
    // then at once: pasted, restored, or typed line after line. ctest runs
    // this one in a real X window too.
    void scrollBarsOnceANewDocumentNeedsThem_data() {
        QTest::addColumn<QString>("opening");  // "none" or "unreadable"
        QTest::addColumn<QString>("how");      // "paste", "restore" or "type"
        QTest::newRow("no content file, pasted") << QStringLiteral("none") << QStringLiteral("paste");
        QTest::newRow("no content file, restored") << QStringLiteral("none") << QStringLiteral("restore");
        QTest::newRow("no content file, typed") << QStringLiteral("none") << QStringLiteral("type");
        QTest::newRow("a failed load, pasted") << QStringLiteral("unreadable") << QStringLiteral("paste");
    }

    void scrollBarsOnceANewDocumentNeedsThem() {
        QFETCH(QString, opening);
        QFETCH(QString, how);
        std::optional<FaultyFileSystem> failingDisk;
        if (opening == QStringLiteral("unreadable")) {
            WriteContentFile(ContentFile(), "secret", "pw");
            failingDisk.emplace();
            failingDisk->ReadsFailFrom = 0;
        }
        TForm2& f = Open();
        failingDisk.reset();
        QVERIFY(f.Fonteatual->text().isEmpty());  // opened as designed, with nothing loaded
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QCOMPARE(EditorText(f), QStringLiteral("\n"));
        QVERIFY(!f.Memo1->verticalScrollBar()->isVisible());
        QVERIFY(!f.Memo1->horizontalScrollBar()->isVisible());

        const QString longText = QStringLiteral("a line of the document\n").repeated(300);
        if (how == QStringLiteral("paste")) {
            QApplication::clipboard()->setText(longText);
            f.Memo1->setFocus();
            QTest::keyClick(f.Memo1, Qt::Key_V, Qt::ControlModifier);
            QTRY_COMPARE(EditorText(f), longText + QLatin1Char('\n'));
        } else if (how == QStringLiteral("restore")) {
            const std::string backup = FScratch->File("long.bak");
            WriteContentFile(backup, QString(longText).replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toStdString(),
                             "pw");
            FDialogs.Clear();
            FDialogs.Answers.push_back(kestrin::mrYes);
            FDialogs.Passwords = {"pw", "pw"};
            FDialogs.Files.push_back(backup);
            f.BitBtn7->click();
            QCOMPARE(EditorText(f), longText);
        } else {
            f.Memo1->setFocus();
            for (int line = 0; line < 60 && !f.Memo1->verticalScrollBar()->isVisible(); ++line) {
                QTest::keyClicks(f.Memo1, QStringLiteral("line"));
                QTest::keyClick(f.Memo1, Qt::Key_Return);
                QCoreApplication::processEvents();
            }
        }
        QTRY_VERIFY(f.Memo1->verticalScrollBar()->isVisible());
        QVERIFY(!f.Memo1->horizontalScrollBar()->isVisible());  // the lines wrap
    }

    void firstShowWithContentFileLoadsWithoutCountingAChange() {
        WriteContentFile(ContentFile(), "first line\r\nsecond é line", "pw");
        TForm2& f = Open();
        QCOMPARE(EditorText(f), QStringLiteral("first line\nsecond é line\n"));
        QCOMPARE(Status(f), QStringLiteral("Ready!"));
        QCOMPARE(Estado(f), 0);
        QVERIFY(!f.TimerAutoSave->isActive());
        QCOMPARE(f.Fonteatual->text(), QStringLiteral("10"));
        QCOMPARE(TamanhoFonte(f), 10);
        QCOMPARE(f.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(f.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QVERIFY(FDialogs.Calls.empty());
    }

    void loadingStatusIsShownWhileTheCodecWorks() {
        WriteContentFile(ContentFile(), "abc", "pw");
        QString statusWhileLoading;
        FDialogs.OnCall = [&](const DialogCall&) { statusWhileLoading = Status(*FForm); };
        TForm2& f = Open("");  // the codec refuses an empty password with a message
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{"Digite a senha para decriptar!"});
        QCOMPARE(statusWhileLoading, QStringLiteral("Loading..."));
        QCOMPARE(Status(f), QStringLiteral("Ready!"));
        QCOMPARE(EditorText(f), QStringLiteral("\n"));
    }

    // A disk that fails after the first 4 KiB of a 48,000-byte document: the
    // load reports the read error and shows nothing of the document, and no
    // save replaces it until a copy of all of it is kept.
    void aReadErrorIsNotTheEndOfTheDocument() {
        std::string document;
        for (int line = 0; line < 4000; ++line) document += "line " + std::to_string(10000 + line) + "\r\n";
        WriteRawContent(ContentFile(), document, "pw");
        const std::string original = ReadFileBytes(ContentFile());
        QCOMPARE(original.size(), 48000u);
        FaultyFileSystem disk;
        disk.ReadsFailFrom = 4096;

        TForm2& f = Open();
        QCOMPARE(FDialogs.Messages(),
                 (std::vector<std::string>{"Erro ao decriptar. A senha está correta?\r\nStream read error: " +
                                               kestrin::platform::ErrorText(EIO),
                                           kNotReadMessage}));
        QCOMPARE(Status(f), QString::fromUtf8(kNotReadStatus));
        QCOMPARE(EditorText(f), QStringLiteral("\n"));
        QCOMPARE(Estado(f), 0);

        // While the disk fails, the copy cannot be made: F2 replaces nothing.
        FDialogs.Clear();
        QTest::keyClick(f.Memo1, Qt::Key_F2);
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ErrorBox"});
        QVERIFY(FDialogs.Calls[0].Text.starts_with("Stream read error: " + kestrin::platform::ErrorText(EIO)));
        QCOMPARE(ReadFileBytes(ContentFile()), original);
        QCOMPARE(Names(DataFolder()), std::set<std::string>{"contend.dat"});

        // Once it reads again, the first save keeps the document as it was.
        disk.ReadsFailFrom = -1;
        FDialogs.Clear();
        QTest::keyClick(f.Memo1, Qt::Key_F2);
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSavedMessage});
        QCOMPARE(ReadFileBytes(BeforeRestorePath(ContentFile())), original);
        QCOMPARE(ReadContentFile(ContentFile(), "pw"), std::string("\r\n"));
    }

    // Decrypted bytes that are not text as a save writes it (not UTF-8, or a
    // zero byte before the fill of the last block) are shown, with a word
    // that they are not the file as it is, and the first save keeps the file.
    void aDocumentThatIsNotTextIsKeptAtTheFirstSave_data() {
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<bool>("asItIs");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text, then the fill of the last block")
            << QByteArray("abc\r\n\xC3\xA9\r\n") << true << QStringLiteral("abc\né\n");
        QTest::newRow("a byte that is not UTF-8") << QByteArray("abc\xFF\r\n") << false << QStringLiteral("abc?\n");
        QTest::newRow("a zero byte inside the text") << QByteArray("abc\0def\r\n", 9) << false << QStringLiteral("abc");
    }

    void aDocumentThatIsNotTextIsKeptAtTheFirstSave() {
        QFETCH(QByteArray, plaintext);
        QFETCH(bool, asItIs);
        QFETCH(QString, shown);
        WriteRawContent(ContentFile(), plaintext.toStdString(), "pw");
        const std::string original = ReadFileBytes(ContentFile());
        TForm2& f = Open();
        QCOMPARE(EditorText(f), shown);
        QCOMPARE(Status(f), asItIs ? QStringLiteral("Ready!") : QString::fromUtf8(kNotReadStatus));
        QCOMPARE(FDialogs.Messages(), asItIs ? std::vector<std::string>{} : std::vector<std::string>{kNotReadMessage});
        QCOMPARE(Estado(f), 0);

        // Two saves: the first keeps the file (when it was not read as it
        // is), the second keeps nothing more.
        for (int save = 0; save < 2; ++save) QTest::keyClick(f.Memo1, Qt::Key_F2);
        QCOMPARE(Estado(f), 0);
        if (asItIs) {
            QCOMPARE(Names(DataFolder()), std::set<std::string>{"contend.dat"});
        } else {
            QCOMPARE(Names(DataFolder()), (std::set<std::string>{"contend.dat", "contend.dat.before-restore"}));
            QCOMPARE(ReadFileBytes(BeforeRestorePath(ContentFile())), original);
        }
    }

    // What the editor shows and saves of a file with a U+FEFF after the mark,
    // and with the characters that its document takes as line breaks: those
    // become line breaks, everything else is kept.
    void aMarkAfterTheMarkIsKeptAndBreakCharactersBecomeBreaks() {
        WriteRawContent(ContentFile(),
                        "\xEF\xBB\xBF\xEF\xBB\xBF"
                        "a\xE2\x80\xA9\xC3\xA9\xEF\xB7\x90"
                        "b\xEF\xB7\x91"
                        "c\xC0\x8D"
                        "d\r\n",
                        "pw");
        TForm2& f = Open();
        // The overlong form of CR is no UTF-8 a save writes.
        QCOMPARE(Status(f), QString::fromUtf8(kNotReadStatus));
        QCOMPARE(EditorText(f), QStringLiteral("\uFEFFa\né\nb\nc\nd\n"));
        QCOMPARE(Estado(f), 0);
        f.BitBtn3->click();
        QCOMPARE(FDialogs.Messages(), (std::vector<std::string>{kNotReadMessage, kSavedMessage}));
        QCOMPARE(ReadRawContent(ContentFile(), "pw"), std::string("\xEF\xBB\xBF"
                                                                  "a\r\n\xC3\xA9\r\nb\r\nc\r\nd\r\n"));
    }

    // The window comes on screen saying "Loading..." and holding the design
    // text; the load follows, and the next paint shows "Ready!".
    void theWindowIsPaintedBeforeTheLoad() {
        WriteContentFile(ContentFile(), "the document", "pw");
        struct TPaintSpy : QObject {
            const TForm2* Form = nullptr;
            QStringList Seen;  // status, and the editor's text, at each paint on screen
            bool eventFilter(QObject*, QEvent* e) override {
                const QWindow* window = Form->windowHandle();
                if (e->type() == QEvent::Paint && window != nullptr && window->isExposed())
                    Seen << Status(*Form) + " | " + EditorText(*Form);
                return false;
            }
        } paints;
        FForm = std::make_unique<TForm2>();
        paints.Form = FForm.get();
        FForm->StatusBar1->installEventFilter(&paints);
        FForm->SenhaAtual = "pw";
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        QTRY_COMPARE(Status(*FForm), QStringLiteral("Ready!"));
        QTRY_VERIFY(!paints.Seen.isEmpty() && paints.Seen.last().startsWith(QStringLiteral("Ready!")));
        QCOMPARE(paints.Seen.first(), QStringLiteral("Loading... | \n"));
        QCOMPARE(paints.Seen.last(), QStringLiteral("Ready! | the document\n"));
        QCOMPARE(Estado(*FForm), 0);
    }

    // Until the load has run the editor holds the design text: a save then
    // would write it over the document.
    void saveWhileLoadingLeavesTheFileAlone() {
        WriteContentFile(ContentFile(), "the document", "pw");
        const std::string before = ReadFileBytes(ContentFile());
        TForm2& f = Show();
        QCOMPARE(Status(f), QStringLiteral("Loading..."));
        QTest::keyClick(f.Memo1, Qt::Key_F2);
        f.BitBtn3->click();
        QCOMPARE(ReadFileBytes(ContentFile()), before);
        QVERIFY(FDialogs.Calls.empty());
        QTRY_COMPARE(Status(f), QStringLiteral("Ready!"));
        QCOMPARE(EditorText(f), QStringLiteral("the document\n"));
        QCOMPARE(Estado(f), 0);
    }

    // The display after the opening: scroll bars as the text needs them, so
    // none for the design text that a missing file or a load that fails (an
    // error box) leaves in the editor. Each row opens the window in a child process, as
    // nobody, so that a file without read permission fails to open.
    void openingDisplay_data() {
        QTest::addColumn<QByteArray>("content");  // the content file's text; "-" for none
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray asDrawn = "bars auto auto, shown 0 0, wrap 1, size \"\", points 0\n";
        const QByteArray longText = QByteArray("line\r\n").repeated(300);
        QTest::newRow("no content file") << QByteArray("-") << true << QByteArray("pw")
                                         << "New file not saved.\n" + asDrawn;
        QTest::newRow("unreadable: the open fails")
            << QByteArray("secret") << false << QByteArray("pw")
            << "ErrorBox: Unable to open file \"{path}\": Permission denied.\r\n\r\nPress OK to close this message and "
               "go on working.\r\nPress Abort to end Kestrin at once: changes not saved are lost.\nShowMessage: " +
                   QByteArray(kNotReadMessage) + "\n" + kNotReadStatus + "\n" + asDrawn;
        QTest::newRow("long document: a vertical bar")
            << longText << true << QByteArray("pw")
            << QByteArray("Ready!\nbars auto auto, shown 1 0, wrap 1, size \"10\", points 10\n");
        QTest::newRow("short document: no bar needed")
            << QByteArray("short") << true << QByteArray("pw")
            << QByteArray("Ready!\nbars auto auto, shown 0 0, wrap 1, size \"10\", points 10\n");
        QTest::newRow("empty password: refused by the codec, opened all the same")
            << longText << true << QByteArray("")
            << QByteArray(
                   "ShowMessage: Digite a senha para decriptar!\nReady!\nbars auto auto, shown 0 0, wrap 1, "
                   "size \"10\", points 10\n");
    }

    void openingDisplay() {
        QFETCH(QByteArray, content);
        QFETCH(bool, readable);
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, expected);
#ifdef _WIN32
        if (!readable) QSKIP("a file that its owner cannot read needs POSIX modes and the user nobody");
#endif
        if (content != "-") {
            WriteContentFile(ContentFile(), content.toStdString(), "pw");
            ::chmod(ContentFile().c_str(), readable ? 0644 : 0);
        }
        // nobody must reach the file; only the file's own mode may stop it.
        for (const std::string& folder : {FScratch->Path(), FScratch->File("lumetrica"), DataFolder()})
            ::chmod(folder.c_str(), 0711);

        const auto open = [&] {
            TForm2& f = Show(password.toStdString());
            // Nothing is painted: the painter's worker threads did not come
            // along into the child. The handler of the first paint queues the
            // load; the scroll bars then show or hide in a posted call.
            f.FormPaint();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            const auto policy = [](Qt::ScrollBarPolicy p) {
                return p == Qt::ScrollBarAsNeeded ? "auto" : p == Qt::ScrollBarAlwaysOff ? "off" : "on";
            };
            std::string text;
            for (const DialogCall& call : FDialogs.Calls) text += call.Kind + ": " + call.Text + "\n";
            return text + Status(f).toStdString() + "\nbars " + policy(f.Memo1->verticalScrollBarPolicy()) + " " +
                   policy(f.Memo1->horizontalScrollBarPolicy()) + ", shown " +
                   std::to_string(f.Memo1->verticalScrollBar()->isVisible()) + " " +
                   std::to_string(f.Memo1->horizontalScrollBar()->isVisible()) + ", wrap " +
                   std::to_string(f.Memo1->lineWrapMode() == QPlainTextEdit::WidgetWidth) + ", size \"" +
                   f.Fonteatual->text().toStdString() + "\", points " + std::to_string(TamanhoFonte(f)) + "\n";
        };
#ifdef _WIN32
        // No fork and no user nobody here: the window opens in this process.
        const std::string result = open();
#else
        ChildOptions options;
        options.DropPrivileges = true;
        const std::string result = RunInChild(options, open);
#endif

        std::string wanted = expected.toStdString();
        if (const auto at = wanted.find("{path}"); at != std::string::npos) wanted.replace(at, 6, ContentFile());
        QCOMPARE(QString::fromStdString(result), QString::fromStdString(wanted));
    }

    // ---- changes and saving ----------------------------------------------------

    void typingMarksTheDocumentChanged() {
        WriteContentFile(ContentFile(), "abc", "pw");
        TForm2& f = Open();
        Type(f, QStringLiteral("x"));
        QCOMPARE(Status(f), QString::fromUtf8(kChangedStatus));
        QCOMPARE(Estado(f), 1);
        QVERIFY(f.TimerAutoSave->isActive());
        QCOMPARE(f.TimerAutoSave->interval(), 1500);
    }

    void saveWritesTheTextAndShowsTheTime() {
        WriteContentFile(ContentFile(), "abc", "pw");
        TForm2& f = Open();
        Type(f, QStringLiteral("de"));
        QString statusWhileSaving;
        FDialogs.OnCall = [&](const DialogCall&) { statusWhileSaving = Status(f); };

        f.BitBtn3->click();
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSavedMessage});
        QCOMPARE(statusWhileSaving, QStringLiteral("Saving..."));
        QVERIFY(QRegularExpression(QStringLiteral("^Salvo automaticamente às \\d\\d:\\d\\d:\\d\\d$"))
                    .match(Status(f))
                    .hasMatch());
        QCOMPARE(Estado(f), 0);
        QCOMPARE(ReadContentFile(ContentFile(), "pw"), std::string("abc\r\nde\r\n"));

        // Saving again without changes writes the same and shows the same.
        std::filesystem::remove(ContentFile());
        f.BitBtn3->click();
        QCOMPARE(ReadContentFile(ContentFile(), "pw"), std::string("abc\r\nde\r\n"));
        QVERIFY(Status(f).startsWith(QStringLiteral("Salvo automaticamente às ")));
    }

    void aSaveThatWritesNothingKeepsTheChangedState() {
        // Refused by the codec (empty password): its message, nothing else.
        TForm2& f = Open("");
        Type(f, QStringLiteral("x"));
        f.BitBtn3->click();
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{"Digite uma senha para encriptar!"});
        QCOMPARE(Status(f), QString::fromUtf8(kChangedStatus));
        QCOMPARE(Estado(f), 1);
        QVERIFY(!std::filesystem::exists(ContentFile()));

        // Failed with an error (the data folder is gone): the error box.
        ChangeCurrentPassword(f, "pw");
        FDialogs.Clear();
        std::filesystem::remove_all(DataFolder());
        f.BitBtn3->click();
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ErrorBox"});
        QVERIFY(QString::fromStdString(FDialogs.Calls[0].Text).contains(QStringLiteral("Unable to create file")));
        QCOMPARE(Status(f), QString::fromUtf8(kChangedStatus));
        QCOMPARE(Estado(f), 1);
    }

    void f2SavesFromAnyControl() {
        WriteContentFile(ContentFile(), "abc", "pw");
        TForm2& f = Open();
        Type(f, QStringLiteral("1"));
        QTest::keyClick(f.Memo1, Qt::Key_F2);
        QCOMPARE(Estado(f), 0);
        QCOMPARE(ReadContentFile(ContentFile(), "pw"), std::string("abc\r\n1\r\n"));

        Type(f, QStringLiteral("2"));
        QTest::keyClick(f.APesquisa, Qt::Key_F2, Qt::ShiftModifier);
        QCOMPARE(Estado(f), 0);
        QCOMPARE(ReadContentFile(ContentFile(), "pw"), std::string("abc\r\n12\r\n"));
        QCOMPARE(FDialogs.Messages().size(), 2u);
    }

    // Ctrl+S saves as F2 does and Ctrl+F takes the focus to the search box
    // with its term selected, from any control; the editor's text never sees
    // them. The letters alone still type, and with Ctrl+Shift or with AltGr
    // (which arrives as Ctrl+Alt) they are no command.
    void ctrlSSavesAndCtrlFGoesToTheSearchBox_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("outcome");
        const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier;
        QTest::newRow("Ctrl+S in the editor") << QStringLiteral("Memo1") << int(Qt::Key_S) << ctrl << int(kKeySaves);
        QTest::newRow("Ctrl+S in the search box")
            << QStringLiteral("APesquisa") << int(Qt::Key_S) << ctrl << int(kKeySaves);
        QTest::newRow("Ctrl+S on a button") << QStringLiteral("BitBtn6") << int(Qt::Key_S) << ctrl << int(kKeySaves);
        QTest::newRow("Ctrl+F in the editor") << QStringLiteral("Memo1") << int(Qt::Key_F) << ctrl << int(kKeyFinds);
        QTest::newRow("Ctrl+F in the search box")
            << QStringLiteral("APesquisa") << int(Qt::Key_F) << ctrl << int(kKeyFinds);
        QTest::newRow("Ctrl+F on a button") << QStringLiteral("BitBtn3") << int(Qt::Key_F) << ctrl << int(kKeyFinds);
        QTest::newRow("s in the editor") << QStringLiteral("Memo1") << int(Qt::Key_S) << 0 << int(kKeyTypes);
        QTest::newRow("f in the search box") << QStringLiteral("APesquisa") << int(Qt::Key_F) << 0 << int(kKeyTypes);
        QTest::newRow("Ctrl+Shift+S") << QStringLiteral("Memo1") << int(Qt::Key_S) << (ctrl | shift)
                                      << int(kKeyDoesNothing);
        QTest::newRow("AltGr+S") << QStringLiteral("Memo1") << int(Qt::Key_S) << (ctrl | alt) << int(kKeyDoesNothing);
        QTest::newRow("AltGr+F") << QStringLiteral("Memo1") << int(Qt::Key_F) << (ctrl | alt) << int(kKeyDoesNothing);
    }
    void ctrlSSavesAndCtrlFGoesToTheSearchBox() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, outcome);
        WriteContentFile(ContentFile(), "abc", "pw");
        TForm2& f = Open();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        Type(f, QStringLiteral("1"));
        f.APesquisa->setText(QStringLiteral("term"));
        f.APesquisa->deselect();
        QWidget* focused = f.findChild<QWidget*>(focus);
        QVERIFY(focused != nullptr);
        focused->setFocus();
        FDialogs.Clear();
        const std::string fileBefore = ReadContentFile(ContentFile(), "pw");
        // The window's key preview filters first (the last filter installed
        // runs first); the counter sees what it lets through to the control.
        KeyPressCounter reached(key);
        focused->removeEventFilter(&f);
        focused->installEventFilter(&reached);
        focused->installEventFilter(&f);

        QTest::keyClick(focused, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        focused->removeEventFilter(&reached);

        QCOMPARE(reached.Count, outcome == kKeySaves || outcome == kKeyFinds ? 0 : 1);
        const bool saves = outcome == kKeySaves;
        QCOMPARE(Estado(f), saves ? 0 : 1);
        QCOMPARE(FDialogs.Messages(), saves ? std::vector<std::string>{kSavedMessage} : std::vector<std::string>{});
        QCOMPARE(ReadContentFile(ContentFile(), "pw"), saves ? std::string("abc\r\n1\r\n") : fileBefore);
        if (saves) QVERIFY(Status(f).startsWith(QStringLiteral("Salvo automaticamente às ")));

        const bool finds = outcome == kKeyFinds;
        QCOMPARE(QApplication::focusWidget(), finds ? static_cast<QWidget*>(f.APesquisa) : focused);
        QCOMPARE(f.APesquisa->selectedText(), finds ? QStringLiteral("term") : QString());
        if (outcome == kKeyTypes) {
            auto* box = qobject_cast<QLineEdit*>(focused);
            QCOMPARE(box != nullptr ? box->text() : EditorText(f),
                     box != nullptr ? QStringLiteral("termf") : QStringLiteral("abc\n1s"));
        } else if (outcome != kKeyDoesNothing) {
            QCOMPARE(EditorText(f), QStringLiteral("abc\n1"));
            QCOMPARE(f.APesquisa->text(), QStringLiteral("term"));
        }
    }

    void specialCharactersAndLongLinesSurviveSaveAndLoad() {
        const QString words = QString(QStringLiteral("word ")).repeated(800);
        const QString text = QStringLiteral("a\u00A0b\u2028c \U0001F600\n") + words + QStringLiteral("\n\nend");
        {
            TForm2& f = Open();
            f.Memo1->setPlainText(text);
            f.BitBtn3->click();
            QCOMPARE(EditorText(f), text);
        }
        const std::string expected =
            "a\xC2\xA0"
            "b\xE2\x80\xA8"
            "c \xF0\x9F\x98\x80\r\n" +
            words.toStdString() + "\r\n\r\nend\r\n";
        QCOMPARE(ReadContentFile(ContentFile(), "pw"), expected);

        TForm2& f = Open();
        QCOMPARE(EditorText(f), text + QStringLiteral("\n"));
        QCOMPARE(f.Memo1->document()->blockCount(), 5);
        // The long line is shown on several screen lines, yet is one line.
        QVERIFY(f.Memo1->document()->findBlockByNumber(1).layout()->lineCount() > 1);
        QCOMPARE(Estado(f), 0);
    }

    void shiftEnterInsertsARealLineBreak() {
        TForm2& f = Open();
        f.Memo1->setPlainText(QStringLiteral("ab"));
        f.Memo1->setFocus();
        f.Memo1->moveCursor(QTextCursor::Start);
        f.Memo1->moveCursor(QTextCursor::Right);
        QTest::keyClick(f.Memo1, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(f.Memo1, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
        QCOMPARE(EditorText(f), QStringLiteral("a\n\nb"));
        QCOMPARE(f.Memo1->document()->blockCount(), 3);
        QCOMPARE(Estado(f), 1);
    }

    // ---- closing -------------------------------------------------------------------

    void closeQueryAnswers_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("saveFailure");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("saves");
        QTest::newRow("yes") << int(kestrin::mrYes) << int(kSaves) << true << true;
        QTest::newRow("no") << int(kestrin::mrNo) << int(kSaves) << true << false;
        QTest::newRow("cancel") << int(kestrin::mrCancel) << int(kSaves) << false << false;
        QTest::newRow("yes, save fails") << int(kestrin::mrYes) << int(kSaveError) << false << false;
        QTest::newRow("yes, save refused") << int(kestrin::mrYes) << int(kSaveRefused) << false << false;
    }

    void closeQueryAnswers() {
        QFETCH(int, answer);
        QFETCH(int, saveFailure);
        QFETCH(bool, closes);
        QFETCH(bool, saves);
        WriteContentFile(ContentFile(), "old", "pw");
        const std::string before = ReadFileBytes(ContentFile());
        TForm2& f = Open();
        Type(f, QStringLiteral("new"));
        if (saveFailure == kSaveError) std::filesystem::remove_all(DataFolder());
        if (saveFailure == kSaveRefused) ChangeCurrentPassword(f, "");  // the codec refuses an empty password
        FDialogs.Answers.push_back(answer);
        const int terminations = kestrin::ui::TerminateRequests();

        f.BitBtn4->click();  // "Exit" asks like the title-bar close

        QCOMPARE(FDialogs.Calls.at(0).Kind, std::string("MessageBox"));
        QCOMPARE(FDialogs.Calls[0].Caption, std::string("Attention"));
        QCOMPARE(FDialogs.Calls[0].Text,
                 std::string("The open file has not yet been saved.\r\nDo you want to save the changes?"));
        QCOMPARE(FDialogs.Calls[0].Flags, 35);
        QCOMPARE(f.isVisible(), !closes);
        QCOMPARE(kestrin::ui::TerminateRequests(), terminations + (closes ? 1 : 0));
        if (saveFailure == kSaveError) {
            QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"MessageBox", "ErrorBox"}));
            QCOMPARE(Status(f), QString::fromUtf8(kChangedStatus));
        } else if (saveFailure == kSaveRefused) {
            QCOMPARE(FDialogs.Messages(), std::vector<std::string>{"Digite uma senha para encriptar!"});
            QCOMPARE(Status(f), QString::fromUtf8(kChangedStatus));
            QCOMPARE(EditorText(f), QStringLiteral("old\nnew"));
            QCOMPARE(ReadFileBytes(ContentFile()), before);
        } else if (saves) {
            QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSavedMessage});
            QCOMPARE(ReadContentFile(ContentFile(), "pw"), std::string("old\r\nnew\r\n"));
        } else {
            QCOMPARE(ReadFileBytes(ContentFile()), before);
        }
        if (!closes) QCOMPARE(Estado(f), 1);
    }

    void closeWithoutChangesAsksNothing() {
        TForm2& f = Open();
        const int terminations = kestrin::ui::TerminateRequests();
        QVERIFY(f.close());
        QVERIFY(FDialogs.Calls.empty());
        QCOMPARE(kestrin::ui::TerminateRequests(), terminations + 1);
    }

    // The window has no cancel button: Esc, wherever the focus is, with or
    // without changes, neither asks nor closes nor ends the program.
    void escapeLeavesTheWindowOpen() {
        TForm2& f = Open();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        const int terminations = kestrin::ui::TerminateRequests();
        for (const bool changed : {false, true}) {
            if (changed) Type(f, QStringLiteral("x"));
            for (QWidget* focused : std::initializer_list<QWidget*>{f.Memo1, f.APesquisa, f.BitBtn3, &f}) {
                focused->setFocus();
                QTest::keyClick(focused, Qt::Key_Escape);
                QVERIFY(f.isVisible());
            }
            QVERIFY(FDialogs.Calls.empty());
            QCOMPARE(Estado(f), changed ? 1 : 0);
        }
        QCOMPARE(kestrin::ui::TerminateRequests(), terminations);
        QCOMPARE(EditorText(f), QStringLiteral("\nx"));

        // The close button and Exit still close, through the question.
        FDialogs.Answers.push_back(kestrin::mrNo);
        f.BitBtn4->click();
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"MessageBox"});
        QVERIFY(!f.isVisible());
    }

    // ---- zoom --------------------------------------------------------------------------

    void zoomGoesBelowZeroAndBackExactly() {
        WriteContentFile(ContentFile(), "abc", "pw");
        TForm2& f = Open();
        const int pixelsAtStart = f.Memo1->font().pixelSize();
        QCOMPARE(pixelsAtStart, 13);
        const QStringList downwards = {"8", "6", "4", "2", "0", "-2"};
        for (const QString& expected : downwards) {
            f.BitBtn2->click();
            QCOMPARE(f.Fonteatual->text(), expected);
            QVERIFY(f.Memo1->font().pixelSize() >= 1);
        }
        const QStringList upwards = {"0", "2", "4", "6", "8", "10", "12"};
        for (const QString& expected : upwards) {
            f.BitBtn1->click();
            QCOMPARE(f.Fonteatual->text(), expected);
        }
        QCOMPARE(f.Memo1->font().pixelSize(), 16);
        f.BitBtn2->click();
        QCOMPARE(f.Memo1->font().pixelSize(), pixelsAtStart);
        QCOMPARE(TamanhoFonte(f), 10);  // recorded at loading only
        QCOMPARE(Estado(f), 0);         // zooming is no change of the text

        // Enter on a focused button clicks it; no button takes Enter from
        // other controls as the window's default.
        QTest::keyClick(f.BitBtn1, Qt::Key_Return);
        QCOMPARE(f.Fonteatual->text(), QStringLiteral("12"));
        for (QPushButton* button : f.findChildren<QPushButton*>()) QVERIFY(!button->isDefault());
    }

    // The zoom keys and Ctrl+wheel step as the buttons do, from wherever the
    // focus is; Ctrl+0 goes back to the design's 10. Each row is a sequence
    // of (control, key, modifiers) presses or ("wheel", eighths of a degree)
    // turns over the editor, and the sizes shown after each.
    void zoomByKeysAndWheel_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("sizes");
        QTest::newRow("plus, equals and the keypad's plus")
            << QStringList{"Memo1 + ctrl+shift", "Memo1 = ctrl", "APesquisa + ctrl+keypad", "BitBtn3 = ctrl"}
            << QStringList{"12", "14", "16", "18"};
        QTest::newRow("minus, below zero, then Ctrl+0")
            << QStringList{"Memo1 - ctrl", "Memo1 - ctrl+keypad", "Memo1 _ ctrl+shift", "Memo1 - ctrl",
                           "Memo1 - ctrl", "Memo1 - ctrl",        "Memo1 0 ctrl"}
            << QStringList{"8", "6", "4", "2", "0", "-2", "10"};
        QTest::newRow("the keypad's 0 from the search box")
            << QStringList{"Memo1 + ctrl", "APesquisa 0 ctrl+keypad"} << QStringList{"12", "10"};
        QTest::newRow("wheel: a notch a step, small turns add up, either way")
            << QStringList{"wheel 120", "wheel 240", "wheel 60", "wheel 59", "wheel 1", "wheel -120", "wheel -30"}
            << QStringList{"12", "16", "16", "16", "18", "16", "16"};
        QTest::newRow("without Ctrl, or with Alt as well: no zoom, the keys type")
            << QStringList{"Memo1 + none", "Memo1 - alt+ctrl", "Memo1 0 shift", "wheel-plain 120"}
            << QStringList{"10", "10", "10", "10"};
    }

    void zoomByKeysAndWheel() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, sizes);
        WriteContentFile(ContentFile(), QByteArray("line\r\n").repeated(200).toStdString(), "pw");
        TForm2& f = Open();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        const QString textBefore = EditorText(f);
        const int scrolledBefore = f.Memo1->verticalScrollBar()->value();
        bool typed = false;
        for (int i = 0; i < steps.size(); ++i) {
            const QStringList step = steps[i].split(QLatin1Char(' '));
            if (step[0].startsWith(QStringLiteral("wheel"))) {
                const QPoint at = f.Memo1->viewport()->rect().center();
                const Qt::KeyboardModifiers held =
                    step[0] == QStringLiteral("wheel") ? Qt::ControlModifier : Qt::NoModifier;
                QWheelEvent wheel(at, f.Memo1->viewport()->mapToGlobal(at), QPoint(), QPoint(0, step[1].toInt()),
                                  Qt::NoButton, held, Qt::NoScrollPhase, false);
                QApplication::sendEvent(f.Memo1->viewport(), &wheel);
                typed = typed || held == Qt::NoModifier;
            } else {
                Qt::KeyboardModifiers held;
                for (const QString& name : step[2].split(QLatin1Char('+'))) {
                    if (name == QStringLiteral("ctrl")) held |= Qt::ControlModifier;
                    if (name == QStringLiteral("shift")) held |= Qt::ShiftModifier;
                    if (name == QStringLiteral("alt")) held |= Qt::AltModifier;
                    if (name == QStringLiteral("keypad")) held |= Qt::KeypadModifier;
                }
                const QChar character = step[1][0];
                const Qt::Key key = character == QLatin1Char('+')   ? Qt::Key_Plus
                                    : character == QLatin1Char('=') ? Qt::Key_Equal
                                    : character == QLatin1Char('-') ? Qt::Key_Minus
                                    : character == QLatin1Char('_') ? Qt::Key_Underscore
                                                                    : Qt::Key_0;
                QWidget* control = f.findChild<QWidget*>(step[0]);
                control->setFocus();
                QTest::keyClick(control, key, held);
                typed = typed || !(held & Qt::ControlModifier);
            }
            QCOMPARE(f.Fonteatual->text(), sizes[i]);
            QCOMPARE(f.Memo1->font().pixelSize(), std::max(1, qRound(sizes[i].toInt() * 96.0 / 72.0)));
        }
        if (!typed) {
            // Zooming changes neither the text nor its scroll position.
            QCOMPARE(EditorText(f), textBefore);
            QCOMPARE(Estado(f), 0);
            QCOMPARE(f.Memo1->verticalScrollBar()->value(), scrolledBefore);
        }
    }

    // ---- search ------------------------------------------------------------------------

    // Each step searches once; a step is the selection's start and length in
    // editor positions, or -1 for the not-found message.
    void searchSteps_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QList<int>>("steps");
        QTest::newRow("steps and wraps") << QStringLiteral("xx abc yyyy abc") << QStringLiteral("abc")
                                         << QList<int>{3, 3, 12, 3, 3, 3};
        QTest::newRow("at the very start, single")
            << QStringLiteral("abc def") << QStringLiteral("abc") << QList<int>{0, 3, 0, 3};
        QTest::newRow("overlapping") << QStringLiteral("aaaa") << QStringLiteral("aa")
                                     << QList<int>{0, 2, 1, 2, 2, 2, 0, 2};
        QTest::newRow("from the last character")
            << QStringLiteral("xaa") << QStringLiteral("a") << QList<int>{1, 1, 2, 1};
        QTest::newRow("ASCII case folded")
            << QStringLiteral("ABC aBc") << QStringLiteral("abc") << QList<int>{0, 3, 4, 3, 0, 3};
        QTest::newRow("accented letters not folded")
            << QStringLiteral("ação AÇÃO") << QStringLiteral("AÇÃO") << QList<int>{5, 4, 5, 4};
        QTest::newRow("é does not find É") << QStringLiteral("É") << QStringLiteral("é") << QList<int>{-1};
        QTest::newRow("accents, emoji and breaks before the hit")
            << QStringLiteral("é\U0001F600\nxy\n\nnão abc") << QStringLiteral("ABC") << QList<int>{12, 3, 12, 3};
        QTest::newRow("hit with an emoji inside")
            << QStringLiteral("a\U0001F600b a\U0001F600b") << QStringLiteral("a\U0001F600B") << QList<int>{0, 4, 5, 4};
        QTest::newRow("term with spaces")
            << QStringLiteral("cab ab") << QStringLiteral(" ab") << QList<int>{3, 3, 3, 3};
        QTest::newRow("absent, twice") << QStringLiteral("ab") << QStringLiteral("abc") << QList<int>{-1, -1};
        QTest::newRow("longer than the text") << QStringLiteral("a") << QStringLiteral("aaaa") << QList<int>{-1};
        // A term with CR or LF matches the CR LF bytes of a line break.
        QTest::newRow("across a line break")
            << QStringLiteral("ab\ncd") << QStringLiteral("b\r\nC") << QList<int>{1, 3, 1, 3};
        QTest::newRow("ending in CR") << QStringLiteral("ab\ncd") << QStringLiteral("b\r") << QList<int>{1, 2};
        QTest::newRow("starting with LF") << QStringLiteral("ab\ncd") << QStringLiteral("\ncd") << QList<int>{2, 3};
        QTest::newRow("lone CR inside") << QStringLiteral("ab\ncd") << QStringLiteral("b\rc") << QList<int>{-1};
    }

    void searchSteps() {
        QFETCH(QString, text);
        QFETCH(QString, term);
        QFETCH(QList<int>, steps);
        TForm2& f = Open();
        f.Memo1->setPlainText(text);
        f.APesquisa->setText(term);
        f.APesquisa->setFocus();
        for (int i = 0; i < steps.size();) {
            FDialogs.Clear();
            f.BitBtn5->click();
            if (steps[i] < 0) {
                QCOMPARE(FDialogs.Messages(),
                         std::vector<std::string>{"Termo \"" + term.toStdString() + "\" não encontrado."});
                QCOMPARE(UltimaPosicao(f), 0);
                ++i;
                continue;
            }
            QVERIFY(FDialogs.Calls.empty());
            const QTextCursor cursor = f.Memo1->textCursor();
            QCOMPARE(cursor.selectionStart(), steps[i]);
            QCOMPARE(cursor.selectionEnd() - cursor.selectionStart(), steps[i + 1]);
            QCOMPARE(f.focusWidget(), static_cast<QWidget*>(f.Memo1));
            i += 2;
        }
    }

    void searchAfterTheTextChanged() {
        TForm2& f = Open();
        f.Memo1->setPlainText(QStringLiteral("é\U0001F600\nxy\nabc"));
        f.APesquisa->setText(QStringLiteral("abc"));
        f.BitBtn5->click();
        QCOMPARE(UltimaPosicao(f), 8);  // the caret position just before it, plus 1

        // A shorter text afterwards: the old position lies beyond its end,
        // the search wraps to the start silently.
        f.Memo1->setPlainText(QStringLiteral("abc"));
        FDialogs.Clear();
        f.BitBtn5->click();
        QVERIFY(FDialogs.Calls.empty());
        QCOMPARE(UltimaPosicao(f), 1);
    }

    // The search keeps a folded copy of the editor's text in step with every
    // edit: after each of many random edits it must equal the text.
    void searchCopyFollowsEveryEdit() {
        TForm2& f = Open();
        QTextDocument* document = f.Memo1->document();
        QRandomGenerator random(20240611);
        const QStringList pieces = {QStringLiteral("a"),       QStringLiteral("Zé "),
                                    QStringLiteral("\n"),      QStringLiteral("x\ny\n"),
                                    QStringLiteral("\u00A0b"), QStringLiteral("\U0001F600"),
                                    QStringLiteral("\r\nq\r"), QStringLiteral("long line of words ").repeated(20)};
        for (int step = 0; step < 400; ++step) {
            const int size = document->characterCount() - 1;
            QTextCursor cursor(document);
            const int operation = random.bounded(10);
            if (operation < 5) {
                cursor.setPosition(random.bounded(size + 1));
                cursor.insertText(pieces[random.bounded(pieces.size())]);
            } else if (operation < 7 && size > 0) {
                const int from = random.bounded(size);
                cursor.setPosition(from);
                cursor.setPosition(std::min(size, from + random.bounded(30) + 1), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            } else if (operation == 7) {
                document->undo();
            } else if (operation == 8) {
                document->redo();
            } else if (random.bounded(8) == 0) {
                f.Memo1->setPlainText(pieces[random.bounded(pieces.size())]);
            } else {
                f.Memo1->setFocus();
                QTest::keyClick(f.Memo1, Qt::Key_Backspace);
                QTest::keyClick(f.Memo1, Qt::Key_Return);
                QTest::keyClicks(f.Memo1, QStringLiteral("typed"));
            }
            QString expected = document->toRawText();
            kestrin::ui::UpperCaseAscii(expected);
            QCOMPARE(f.FSearchMirror->Text(), expected);
        }
    }

    // The folding upper-cases a-z and leaves every other code unit, in runs
    // of any length (the whole range at once, and short runs at odd places).
    void foldingTouchesOnlyAsciiLetters() {
        QString all(0x10000, Qt::Uninitialized);
        for (int c = 0; c < 0x10000; ++c) all[c] = QChar(static_cast<char16_t>(c));
        for (const auto& [start, size] : {std::pair{0, 0x10000}, std::pair{0x5F, 5}, std::pair{0x79, 1},
                                          std::pair{0x41, 0x3D}, std::pair{0xFF3F, 0x21}}) {
            QString text = all.mid(start, size);
            kestrin::ui::UpperCaseAscii(text);
            QCOMPARE(text.size(), size);
            for (int i = 0; i < size; ++i) {
                const int c = start + i;
                const int expected = c >= 'a' && c <= 'z' ? c - 32 : c;
                if (text[i].unicode() != expected) QFAIL(qPrintable(QStringLiteral("U+%1").arg(c, 4, 16)));
            }
        }
    }

    void blankTermChangesNothing() {
        TForm2& f = Open();
        f.Memo1->setPlainText(QStringLiteral("ab ab"));
        f.APesquisa->setText(QStringLiteral("ab"));
        f.BitBtn5->click();
        f.BitBtn5->click();
        const QTextCursor before = f.Memo1->textCursor();
        for (const QString& blank : {QString(), QStringLiteral(" \t ")}) {
            FDialogs.Clear();
            f.APesquisa->setText(blank);
            f.APesquisa->setFocus();
            f.BitBtn5->click();
            QCOMPARE(FDialogs.Messages(), std::vector<std::string>{"Type a word to search."});
            QCOMPARE(UltimaPosicao(f), 4);
            QCOMPARE(f.Memo1->textCursor().selectionStart(), before.selectionStart());
            QCOMPARE(f.Memo1->textCursor().selectionEnd(), before.selectionEnd());
            QCOMPARE(f.focusWidget(), static_cast<QWidget*>(f.APesquisa));
        }
    }

    void everyEntryPointSearches() {
        TForm2& f = Open();
        f.Memo1->setPlainText(QStringLiteral("ab ab ab ab ab"));
        f.APesquisa->setText(QStringLiteral("ab"));
        FDialogs.Clear();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        const auto start = [&] { return f.Memo1->textCursor().selectionStart(); };

        f.APesquisa->setFocus();
        QTest::keyClick(f.APesquisa, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(start(), 0);
        QCOMPARE(f.APesquisa->text(), QStringLiteral("ab"));

        f.BitBtn5->click();
        QCOMPARE(start(), 3);

        // F3 with the focus in the editor, with modifiers: the editor does
        // not see the key, so its text stays.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.Memo1));
        QTest::keyClick(f.Memo1, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(start(), 6);
        QTest::keyClick(f.Memo1, Qt::Key_F3, Qt::ControlModifier);
        QCOMPARE(start(), 9);

        // F3 from a button, and Enter in the search box once more.
        QTest::keyClick(f.BitBtn6, Qt::Key_F3);
        QCOMPARE(start(), 12);
        QTest::keyClick(f.APesquisa, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(start(), 0);

        QVERIFY(FDialogs.Calls.empty());
        QCOMPARE(EditorText(f), QStringLiteral("ab ab ab ab ab"));
        QCOMPARE(Estado(f), 1);  // from setPlainText only
    }

    void hitIsScrolledIntoView() {
        WriteContentFile(ContentFile(), "x", "pw");
        TForm2& f = Open();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QStringList lines;
        for (int i = 0; i < 3000; ++i) lines << QStringLiteral("line %1").arg(i);
        lines << QStringLiteral("the needle");
        f.Memo1->setPlainText(lines.join(QLatin1Char('\n')));
        QCOMPARE(f.Memo1->verticalScrollBar()->value(), 0);
        f.APesquisa->setText(QStringLiteral("needle"));
        f.BitBtn5->click();
        QVERIFY(f.Memo1->verticalScrollBar()->value() > 0);
        QVERIFY(f.Memo1->viewport()->rect().contains(f.Memo1->cursorRect()));
    }

    // ---- backup and restore ------------------------------------------------------------

    // ---- changing the master password --------------------------------------------------

    // Every refusal leaves both files and the window as they were; then a
    // change puts the new password in the master password file and the same
    // document, byte for byte, under it in the content file.
    void passwordChangeRefusesThenReplacesBothFiles() {
        const std::string passwordFile = DataFolder() + "/senha_app.dat";
        const std::string document = "first line\r\nsecond \xC3\xA9 line\r\n\r\nend\r\n";
        WriteContentFile(ContentFile(), document, "pw");
        WritePasswordFile(passwordFile, "pw", kestrin::ui::MasterKey());
        const std::string contentBefore = ReadFileBytes(ContentFile());
        const std::string passwordBefore = ReadFileBytes(passwordFile);
        TForm2& f = Open();
        const QString statusBefore = Status(f);

        const std::string newPassword = "n\xC3\xAAw pw ";
        const struct {
            std::vector<std::string> Typed;
            std::string Message;
        } refusals[] = {
            {{"PW"}, "Senha incorreta!"},
            {{""}, "Senha incorreta!"},  // cancelled
            {{"pw", " \t"}, "O campo de senha não pode ficar em branco!"},
            {{"pw", newPassword, ""}, "Please retype the password"},
            {{"pw", newPassword, "N\xC3\xAAw pw "}, "Not equals. Type again."},
        };
        for (const auto& refusal : refusals) {
            FDialogs.Clear();
            FDialogs.Passwords.assign(refusal.Typed.begin(), refusal.Typed.end());
            f.BitBtn8->click();
            std::vector<std::string> kinds(refusal.Typed.size(), "PasswordBox");
            kinds.push_back(refusal.Typed.size() == 1 ? "MessageBox" : "ShowMessage");
            QCOMPARE(FDialogs.Kinds(), kinds);
            QCOMPARE(FDialogs.Calls.back().Text, refusal.Message);
            QCOMPARE(ReadFileBytes(ContentFile()), contentBefore);
            QCOMPARE(ReadFileBytes(passwordFile), passwordBefore);
            QCOMPARE(f.SenhaAtual, std::string("pw"));
            QCOMPARE(Status(f), statusBefore);
        }
        // The current password is asked as Backup asks it; the new one twice.
        QCOMPARE(FDialogs.Calls[0].Caption, std::string("Atentication"));
        QCOMPARE(FDialogs.Calls[0].Text, std::string("Type the password:"));
        QCOMPARE(FDialogs.Calls[1].Text, std::string("New password:"));
        QCOMPARE(FDialogs.Calls[2].Text, std::string("Type the new password again:"));

        // The protection is asked last; Cancel changes nothing either.
        FDialogs.Clear();
        FDialogs.Passwords = {"pw", newPassword, newPassword};
        FDialogs.Answers.push_back(kestrin::mrCancel);
        f.BitBtn8->click();
        QCOMPARE(FDialogs.Kinds(),
                 (std::vector<std::string>{"PasswordBox", "PasswordBox", "PasswordBox", "MessageBox"}));
        QCOMPARE(FDialogs.Calls.back().Caption, std::string("Password"));
        QCOMPARE(FDialogs.Calls.back().Text,
                 std::string("Protect the document with strong encryption? Protected files open only in this "
                             "version of Kestrin or later."));
        // The default is the folder's present format: No for a compatible one.
        QCOMPARE(FDialogs.Calls.back().Flags,
                 kestrin::kBoxQuestionIcon | kestrin::kBoxYesNoCancel | kestrin::kBoxSecondButtonDefault);
        QCOMPARE(ReadFileBytes(ContentFile()), contentBefore);
        QCOMPARE(ReadFileBytes(passwordFile), passwordBefore);
        QCOMPARE(f.SenhaAtual, std::string("pw"));

        FDialogs.Clear();
        FDialogs.Passwords = {"pw", newPassword, newPassword};
        FDialogs.Answers.push_back(kestrin::mrNo);  // stays compatible
        f.BitBtn8->click();
        QCOMPARE(FDialogs.Kinds(),
                 (std::vector<std::string>{"PasswordBox", "PasswordBox", "PasswordBox", "MessageBox", "ShowMessage"}));
        QCOMPARE(FDialogs.Messages(),
                 std::vector<std::string>{"Password changed! Backups made before keep their old password."});
        QCOMPARE(Status(f), QStringLiteral("Password changed."));
        QCOMPARE(f.SenhaAtual, newPassword);
        QCOMPARE(Estado(f), 0);
        QCOMPARE(ReadPasswordFile(passwordFile, kestrin::ui::MasterKey()), newPassword);
        QCOMPARE(ReadRawContent(ContentFile(), newPassword), document);
        QVERIFY(ReadRawContent(ContentFile(), "pw") != document);
        QCOMPARE(Names(DataFolder()), (std::set<std::string>{"contend.dat", "senha_app.dat"}));

        // From now on the window asks for the new password.
        FDialogs.Clear();
        FDialogs.Passwords = {"pw"};
        f.BitBtn6->click();
        QCOMPARE(FDialogs.Calls.back().Text, std::string("Senha incorreta!"));
    }

    // Until the load has run the editor holds the design text, not the
    // document: the button does nothing.
    void passwordChangeWaitsForTheLoad() {
        WriteContentFile(ContentFile(), "text", "pw");
        const std::string before = ReadFileBytes(ContentFile());
        TForm2& f = Show();
        FDialogs.Passwords = {"pw", "new", "new"};
        f.BitBtn8->click();
        QVERIFY(FDialogs.Calls.empty());
        QCOMPARE(ReadFileBytes(ContentFile()), before);
    }

    // A change whose second rename fails: it is committed, so the window goes
    // on under the new password, and the next save finishes the change first,
    // so that no later start puts the older staged text over that save.
    void aCommittedChangeThatCouldNotFinishGoesOnUnderTheNewPassword() {
        const std::string passwordFile = PasswordFile();
        TForm2& f = OpenOnAStoredPassword();
        FDialogs.Clear();
        FDialogs.Passwords = {"pw", "new", "new"};
        FDialogs.Answers.push_back(kestrin::mrNo);
        {
            FaultyFileSystem disk;
            disk.FailingRename = 5;  // the content file's rename over its target
            f.BitBtn8->click();
        }
        QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"PasswordBox", "PasswordBox", "PasswordBox", "MessageBox",
                                                             "ErrorBox", "ShowMessage"}));
        QCOMPARE(f.SenhaAtual, std::string("new"));
        QCOMPARE(ReadPasswordFile(passwordFile, kestrin::ui::MasterKey()), std::string("new"));

        Type(f, QStringLiteral(" typed later"));
        f.BitBtn3->click();
        kestrin::RecoverPasswordChange(DataFolder() + "/");  // the next start
        QCOMPARE(ReadContentFile(ContentFile(), "new"), std::string("text\r\n typed later\r\n"));
        QCOMPARE(Names(DataFolder()), (std::set<std::string>{"contend.dat", "senha_app.dat"}));
    }

    // A save on a full disk: the error box gives the system's reason, the
    // file keeps every byte, and the changes stay unsaved.
    void aSaveOnAFullDiskSaysWhy() {
        TForm2& f = OpenOnAStoredPassword();
        const std::string before = ReadFileBytes(ContentFile());
        Type(f, QStringLiteral(" typed"));
        FDialogs.Clear();
        {
            FaultyFileSystem disk;
            disk.WritesFailFrom = 0;
            f.BitBtn3->click();
        }
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ErrorBox"});
        QCOMPARE(FDialogs.Calls[0].Text,
                 kestrin::ui::ExceptionBoxText("Stream write error: " + kestrin::platform::ErrorText(kDiskFull)));
        QVERIFY(ReadFileBytes(ContentFile()) == before);
        QCOMPARE(Names(DataFolder()), (std::set<std::string>{"contend.dat", "senha_app.dat"}));
        QCOMPARE(Estado(f), 1);
    }

    // A change undone before its commit (the master password file could not
    // be replaced, the marker could be removed): the error, and no word of a
    // changed password; the window goes on under the old one, and a save
    // afterwards opens with the password the master password file holds.
    void aChangeUndoneBeforeItsCommitSaysSoAndKeepsTheOldPassword() {
        const std::string passwordFile = PasswordFile();
        TForm2& f = OpenOnAStoredPassword();
        FDialogs.Clear();
        FDialogs.Passwords = {"pw", "new", "new"};
        FDialogs.Answers.push_back(kestrin::mrNo);
        {
            FaultyFileSystem disk;
            disk.Held = {"senha_app.dat"};
            f.BitBtn8->click();
        }
        QCOMPARE(FDialogs.Kinds(),
                 (std::vector<std::string>{"PasswordBox", "PasswordBox", "PasswordBox", "MessageBox", "ErrorBox"}));
        QVERIFY(FDialogs.Messages().empty());
        QCOMPARE(f.SenhaAtual, std::string("pw"));
        QVERIFY(!kestrin::PasswordChangePending(DataFolder() + "/"));

        FDialogs.Clear();
        FDialogs.Passwords = {"new"};
        f.BitBtn6->click();  // the window still asks for the old password
        QCOMPARE(FDialogs.Calls.back().Text, std::string("Senha incorreta!"));

        Type(f, QStringLiteral(" typed later"));
        f.BitBtn3->click();
        const std::string stored = ReadPasswordFile(passwordFile, kestrin::ui::MasterKey());
        QCOMPARE(stored, std::string("pw"));
        QCOMPARE(ReadContentFile(ContentFile(), stored), std::string("text\r\n typed later\r\n"));
    }

    // A second change while the first cannot finish (the content file is
    // held by another program): refused with the reason, nothing of it
    // adopted; once the file is free, a save finishes the first change and
    // the pair opens with its password.
    void aSecondChangeWhileTheFirstCannotFinishIsRefused() {
        const std::string passwordFile = PasswordFile();
        TForm2& f = OpenOnAStoredPassword();
        {
            FaultyFileSystem disk;
            disk.Held = {"contend.dat"};
            FDialogs.Clear();
            FDialogs.Passwords = {"pw", "new", "new"};
            FDialogs.Answers.push_back(kestrin::mrNo);
            f.BitBtn8->click();
            QCOMPARE(FDialogs.Messages().back(),
                     std::string("Password changed! Backups made before keep their old password."));
            QCOMPARE(f.SenhaAtual, std::string("new"));

            FDialogs.Clear();
            FDialogs.Passwords = {"new", "newer", "newer"};
            FDialogs.Answers.push_back(kestrin::mrNo);
            f.BitBtn8->click();
            QCOMPARE(FDialogs.Kinds(),
                     (std::vector<std::string>{"PasswordBox", "PasswordBox", "PasswordBox", "MessageBox", "ErrorBox"}));
            QVERIFY(QString::fromStdString(FDialogs.Calls.back().Text)
                        .startsWith(QStringLiteral("An earlier password change could not be finished: ")));
            QCOMPARE(f.SenhaAtual, std::string("new"));
            QCOMPARE(Status(f), QStringLiteral("Password changed."));
        }
        Type(f, QStringLiteral(" typed later"));
        f.BitBtn3->click();
        QCOMPARE(ReadPasswordFile(passwordFile, kestrin::ui::MasterKey()), std::string("new"));
        QCOMPARE(ReadContentFile(ContentFile(), "new"), std::string("text\r\n typed later\r\n"));
        QCOMPARE(Names(DataFolder()), (std::set<std::string>{"contend.dat", "senha_app.dat"}));
    }

    // A document the editor does not hold as it is: a backup would hold
    // garbled text, so it is refused as with unsaved changes until the first
    // save has kept the file.
    void noBackupOfADocumentNotHeldAsItIs() {
        WriteRawContent(ContentFile(), "not UTF-8 \x80\r\n", "pw");
        TForm2& f = Open();
        FDialogs.Clear();
        f.BitBtn6->click();
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ShowMessage"});
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{"Save the file first!"});
        f.BitBtn3->click();
        FDialogs.Clear();
        FDialogs.Passwords = {"pw"};
        FDialogs.Files.push_back(std::nullopt);
        f.BitBtn6->click();
        QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"PasswordBox", "SaveFileDialog"}));
    }

    // A document the editor does not hold as it is: the change keeps the file
    // it replaces first, as the first save would, under the old password.
    void passwordChangeKeepsTheFileTheEditorDoesNotHoldAsItIs() {
        WriteRawContent(ContentFile(), "not UTF-8 \x80\r\n", "pw");
        WritePasswordFile(DataFolder() + "/senha_app.dat", "pw", kestrin::ui::MasterKey());
        const std::string before = ReadFileBytes(ContentFile());
        TForm2& f = Open();
        QCOMPARE(Status(f), QString::fromUtf8(kNotReadStatus));
        FDialogs.Clear();
        FDialogs.Passwords = {"pw", "new", "new"};
        FDialogs.Answers.push_back(kestrin::mrNo);
        f.BitBtn8->click();
        QCOMPARE(Status(f), QStringLiteral("Password changed."));
        QCOMPARE(ReadFileBytes(kestrin::BeforeRestorePath(ContentFile())), before);
        // Kept once: the next save does not keep another copy.
        f.BitBtn3->click();
        QVERIFY(!std::filesystem::exists(kestrin::BeforeRestorePath(ContentFile(), 1)));
    }

    // The change of the password switches the protection: Yes writes both
    // files protected (the indicator says so), every later write stays
    // protected, a protected backup under a wrong password is refused with
    // the editor's text kept, and No switches back. While the key is
    // derived the window is disabled with a wait cursor and says so.
    void switchingToStrongProtectionAndBack() {
        UseKdfSettingsForTests({{16 * 1024, 2, 1}, kTestKdfBounds});
        struct TRestore {
            ~TRestore() { UseKdfSettingsForTests({}); }
        } restore;
        TForm2& f = OpenOnAStoredPassword();
        QCOMPARE(f.ProtectionIndicator->text(), QStringLiteral("Protection: compatible (weak)"));

        bool sawWorking = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!f.isEnabled() && QApplication::overrideCursor() != nullptr &&
                QApplication::overrideCursor()->shape() == Qt::WaitCursor &&
                Status(f) == QStringLiteral("Deriving the key..."))
                sawWorking = true;
        });
        poll.start(1);
        FDialogs.Clear();
        FDialogs.Passwords = {"pw", "new", "new"};
        FDialogs.Answers.push_back(kestrin::mrYes);
        f.ProtectionIndicator->click();  // the indicator leads to the change
        poll.stop();
        QCOMPARE(FDialogs.Kinds(),
                 (std::vector<std::string>{"PasswordBox", "PasswordBox", "PasswordBox", "MessageBox", "ShowMessage"}));
        QVERIFY(sawWorking);
        QVERIFY(f.isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QCOMPARE(Status(f), QStringLiteral("Password changed."));
        QCOMPARE(f.ProtectionIndicator->text(), QStringLiteral("Protection: strong"));
        QCOMPARE(kestrin::DetectFileFormat(PasswordFile()), kestrin::TFileFormat::Protected);
        QCOMPARE(kestrin::DetectFileFormat(ContentFile()), kestrin::TFileFormat::Protected);
        QVERIFY(ReadFileBytes(PasswordFile()).find("new") == std::string::npos);

        // Saves and backups stay protected.
        Type(f, QStringLiteral(" typed later"));
        f.BitBtn3->click();
        QCOMPARE(kestrin::DetectFileFormat(ContentFile()), kestrin::TFileFormat::Protected);
        const std::string backup = FScratch->File("backup.dat");
        FDialogs.Clear();
        FDialogs.Passwords = {"new"};
        FDialogs.Files.push_back(backup);
        f.BitBtn6->click();
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSavedMessage});
        QCOMPARE(kestrin::DetectFileFormat(backup), kestrin::TFileFormat::Protected);

        // A wrong password for the protected backup: refused, the text kept,
        // and no hint about a file that did not open well.
        const QString text = EditorText(f);
        FDialogs.Clear();
        FDialogs.Answers.push_back(kestrin::mrYes);
        FDialogs.Passwords = {"new", "not the password"};
        FDialogs.Files.push_back(backup);
        f.BitBtn7->click();
        QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"MessageDlg", "PasswordBox", "PasswordBox",
                                                             "OpenFileDialog", "MessageBox"}));
        QCOMPARE(FDialogs.Calls.back().Text, std::string("Wrong password!"));
        QCOMPARE(FDialogs.Calls.back().Caption, std::string("Access denied!"));
        QCOMPARE(EditorText(f), text);

        // Back to the compatible format, which every Kestrin opens.
        FDialogs.Clear();
        FDialogs.Passwords = {"new", "pw", "pw"};
        FDialogs.Answers.push_back(kestrin::mrNo);
        f.BitBtn8->click();
        QCOMPARE(FDialogs.Calls[3].Flags,
                 kestrin::kBoxQuestionIcon | kestrin::kBoxYesNoCancel);  // Yes: the default now
        QCOMPARE(f.ProtectionIndicator->text(), QStringLiteral("Protection: compatible (weak)"));
        QCOMPARE(ReadPasswordFile(PasswordFile(), kestrin::ui::MasterKey()), std::string("pw"));
        QCOMPARE(ReadContentFile(ContentFile(), "pw"), std::string("text\r\n typed later\r\n"));
    }

    void backupAndRestoreRefuseUnsavedChanges() {
        TForm2& f = Open();
        Type(f, QStringLiteral("x"));
        for (QPushButton* button : {f.BitBtn6, f.BitBtn7, f.BitBtn8}) {
            FDialogs.Clear();
            button->click();
            QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ShowMessage"});
            QCOMPARE(FDialogs.Messages(), std::vector<std::string>{"Save the file first!"});
        }
    }

    void backupChecksThePasswordAndWritesTheFile() {
        WriteContentFile(ContentFile(), "secret text", "pw");
        TForm2& f = Open();
        const std::string backup = FScratch->File("copy.bak");

        // Wrong (or cancelled) password: the refusal and no file dialog.
        for (const char* wrong : {"PW", ""}) {
            FDialogs.Clear();
            FDialogs.Passwords.push_back(wrong);
            f.BitBtn6->click();
            QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"PasswordBox", "MessageBox"}));
            QCOMPARE(FDialogs.Calls[0].Caption, std::string("Atentication"));
            QCOMPARE(FDialogs.Calls[0].Text, std::string("Type the password:"));
            QCOMPARE(FDialogs.Calls[1].Text, std::string("Senha incorreta!"));
            QCOMPARE(FDialogs.Calls[1].Caption, std::string("Acesso não permitido"));
            QCOMPARE(FDialogs.Calls[1].Flags, 16);
        }

        // Right password, dialog cancelled: nothing.
        FDialogs.Clear();
        FDialogs.Passwords.push_back("pw");
        FDialogs.Files.push_back(std::nullopt);
        f.BitBtn6->click();
        QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"PasswordBox", "SaveFileDialog"}));
        QVERIFY(!std::filesystem::exists(backup));

        // Right password onto an existing file (the dialog asked, and the
        // user chose to replace it): replaced.
        WriteFileBytes(backup, "something else entirely");
        FDialogs.Clear();
        FDialogs.Passwords.push_back("pw");
        FDialogs.Files.push_back(backup);
        const QString statusBefore = Status(f);
        f.BitBtn6->click();
        QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"PasswordBox", "SaveFileDialog", "ShowMessage"}));
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSavedMessage});
        QCOMPARE(ReadContentFile(backup, "pw"), std::string("secret text\r\n"));
        QCOMPARE(Estado(f), 0);
        QCOMPARE(Status(f), statusBefore);
    }

    // The file dialogs carry their command's name and open where the user
    // keeps backups: the Documents folder (the home folder when there is
    // none) until a backup of this run has been written, then its folder. A
    // cancelled or failed backup leaves the folder as it was.
    void backupAndRestoreDialogsStartWhereBackupsAre() {
        const std::string home = FScratch->File("home");
        std::filesystem::create_directories(Utf8Path(home + "/Documents"));
        const ScopedEnv homeEnv("HOME", home);
        const ScopedEnv configEnv("XDG_CONFIG_HOME", FScratch->File("config"));  // no user-dirs.dirs
        // Folders compared in one form, whatever separators each was written with.
        const auto same = [](const std::string& folder) {
            return QDir::cleanPath(QDir::fromNativeSeparators(QString::fromStdString(folder))).toStdString();
        };
#ifdef _WIN32
        const std::string documents =
            same(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString());
#else
        const std::string documents = same(home + "/Documents");
#endif
        WriteContentFile(ContentFile(), "text", "pw");
        TForm2& f = Open();
        const auto dialogOf = [&](QPushButton* button, std::optional<std::string> chosen) {
            FDialogs.Clear();
            FDialogs.Answers.push_back(kestrin::mrYes);
            FDialogs.Passwords = {"pw", "pw"};
            FDialogs.Files.push_back(chosen);
            button->click();
            for (const DialogCall& call : FDialogs.Calls)
                if (call.Kind == "SaveFileDialog" || call.Kind == "OpenFileDialog")
                    return call.Kind + " \"" + call.Caption + "\" in " + same(call.Folder);
            return std::string("no file dialog");
        };
        const std::string kept = same(FScratch->File("kept"));
        std::filesystem::create_directories(Utf8Path(kept));

        QCOMPARE(dialogOf(f.BitBtn7, std::nullopt), "OpenFileDialog \"Restore\" in " + documents);
        QCOMPARE(dialogOf(f.BitBtn6, std::nullopt), "SaveFileDialog \"Backup\" in " + documents);
        QCOMPARE(dialogOf(f.BitBtn6, kept + "/one.bak"), "SaveFileDialog \"Backup\" in " + documents);
        QCOMPARE(ReadContentFile(kept + "/one.bak", "pw"), std::string("text\r\n"));
        QCOMPARE(dialogOf(f.BitBtn6, FScratch->File("missing/two.bak")), "SaveFileDialog \"Backup\" in " + kept);
        QCOMPARE(FDialogs.Kinds().back(), std::string("ErrorBox"));
        QCOMPARE(dialogOf(f.BitBtn6, std::nullopt), "SaveFileDialog \"Backup\" in " + kept);
        QCOMPARE(dialogOf(f.BitBtn7, std::nullopt), "OpenFileDialog \"Restore\" in " + kept);

#ifndef _WIN32
        // No Documents folder: the home folder.
        std::filesystem::remove(Utf8Path(home + "/Documents"));
        TForm2& fresh = Open();
        QCOMPARE(dialogOf(fresh.BitBtn7, std::nullopt), "OpenFileDialog \"Restore\" in " + same(home));
#endif
    }

    // The Qt dialogs behind the interface show the title and the folder they are given.
    void qtFileDialogsShowTheirTitleAndFolder() {
        const std::string folder = FScratch->File("start here");
        std::filesystem::create_directories(Utf8Path(folder));
        kestrin::ui::QtDialogs qtDialogs;
        for (const bool save : {true, false}) {
            QString title;
            QString shownFolder;
            QTimer::singleShot(0, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                    title = dialog->windowTitle();
                    shownFolder = dialog->directory().absolutePath();
                    dialog->reject();
                } else if (modal != nullptr) {
                    modal->close();  // not the dialog looked for: the comparisons below fail
                }
            });
            std::string chosen;
            QVERIFY(!(save ? qtDialogs.SaveFileDialog("Backup", folder, chosen)
                           : qtDialogs.OpenFileDialog("Restore", folder, chosen)));
            QCOMPARE(title, save ? QStringLiteral("Backup") : QStringLiteral("Restore"));
            QCOMPARE(shownFolder, QDir::cleanPath(QDir::fromNativeSeparators(QString::fromStdString(folder))));
        }
    }

    void restoreOfAnOlderBackupIsSavedUnderTheCurrentPassword() {
        WriteContentFile(ContentFile(), "current", "new password");
        const std::string backup = FScratch->File("old.bak");
        WriteContentFile(backup, "from the backup\r\nline 2", "old password");
        TForm2& f = Open("new password");

        FDialogs.Answers.push_back(kestrin::mrYes);
        FDialogs.Passwords = {"new password", "old password"};
        FDialogs.Files.push_back(backup);
        f.BitBtn7->click();

        QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"MessageDlg", "PasswordBox", "PasswordBox",
                                                             "OpenFileDialog", "ShowMessage"}));
        QCOMPARE(FDialogs.Calls[0].Caption, std::string("Confirmation"));
        QCOMPARE(FDialogs.Calls[0].Text,
                 std::string("Once restored, the backup will REPLACE the current content. Do you want to continue?"));
        QCOMPARE(FDialogs.Calls[1].Text, std::string("Type the actual password:"));
        QCOMPARE(FDialogs.Calls[2].Caption, std::string("Atentication"));
        QCOMPARE(FDialogs.Calls[2].Text, std::string("Type the password for the restaured file"));
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kPasswordWarning});
        QCOMPARE(EditorText(f), QStringLiteral("from the backup\nline 2\n"));
        QCOMPARE(Status(f), QString::fromUtf8(kChangedStatus));
        QCOMPARE(Estado(f), 1);
        QCOMPARE(ReadContentFile(ContentFile(), "new password"), std::string("current\r\n"));  // untouched so far

        f.BitBtn3->click();
        QCOMPARE(ReadContentFile(ContentFile(), "new password"), std::string("from the backup\r\nline 2\r\n"));
        QCOMPARE(Estado(f), 0);
    }

    void restoreUnderAWrongPasswordLeavesTheContentFile() {
        WriteContentFile(ContentFile(), "current", "pw");
        const std::string before = ReadFileBytes(ContentFile());
        const std::string backup = FScratch->File("b.bak");
        WriteContentFile(backup, "backed up text that is long enough", "pw");
        TForm2& f = Open();

        FDialogs.Answers = {kestrin::mrYes, kestrin::mrYes};  // restore it anyway
        FDialogs.Passwords = {"pw", "not the password"};
        FDialogs.Files.push_back(backup);
        f.BitBtn7->click();
        QCOMPARE(FDialogs.Messages().back(), std::string(kPasswordWarning));
        QVERIFY(EditorText(f) != QStringLiteral("current\n"));
        QVERIFY(!EditorText(f).contains(QStringLiteral("backed up")));

        FDialogs.Clear();
        FDialogs.Answers.push_back(kestrin::mrNo);
        f.close();
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"MessageBox"});
        QVERIFY(!f.isVisible());
        QCOMPARE(ReadFileBytes(ContentFile()), before);
    }

    void restoreThatStopsEarlyOrLoadsNothing() {
        WriteContentFile(ContentFile(), "current", "pw");
        TForm2& f = Open();
        const std::string backup = FScratch->File("b.bak");
        WriteContentFile(backup, "other", "pw");

        // No at the confirmation: no password prompt.
        FDialogs.Answers.push_back(kestrin::mrNo);
        f.BitBtn7->click();
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"MessageDlg"});

        // Wrong current password.
        FDialogs.Clear();
        FDialogs.Answers.push_back(kestrin::mrYes);
        FDialogs.Passwords.push_back("Pw");
        f.BitBtn7->click();
        QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"MessageDlg", "PasswordBox", "MessageBox"}));
        QCOMPARE(FDialogs.Calls[2].Text, std::string("Wrong password!"));
        QCOMPARE(FDialogs.Calls[2].Caption, std::string("Access denied!"));
        QCOMPARE(FDialogs.Calls[2].Flags, 16);

        // Open dialog cancelled: stops silently.
        FDialogs.Clear();
        FDialogs.Answers.push_back(kestrin::mrYes);
        FDialogs.Passwords = {"pw", "pw"};
        FDialogs.Files.push_back(std::nullopt);
        f.BitBtn7->click();
        QCOMPARE(FDialogs.Kinds(),
                 (std::vector<std::string>{"MessageDlg", "PasswordBox", "PasswordBox", "OpenFileDialog"}));

        // Empty password for the file: the codec's message, then the hint.
        FDialogs.Clear();
        FDialogs.Answers.push_back(kestrin::mrYes);
        FDialogs.Passwords = {"pw", ""};
        FDialogs.Files.push_back(backup);
        f.BitBtn7->click();
        QCOMPARE(FDialogs.Messages(), (std::vector<std::string>{"Digite a senha para decriptar!", kPasswordWarning}));

        // A file name that does not exist: it could not be opened, and why; then the hint.
        FDialogs.Clear();
        FDialogs.Answers.push_back(kestrin::mrYes);
        FDialogs.Passwords = {"pw", "pw"};
        FDialogs.Files.push_back(FScratch->File("missing.bak"));
        f.BitBtn7->click();
        QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"MessageDlg", "PasswordBox", "PasswordBox",
                                                             "OpenFileDialog", "ErrorBox", "ShowMessage"}));
        QCOMPARE(FDialogs.Calls[4].Text,
                 kestrin::ui::ExceptionBoxText("Unable to open file \"" + FScratch->File("missing.bak") + "\": " +
                                               kestrin::platform::ErrorText(kestrin::platform::ErrorNotFound())));
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kPasswordWarning});

        QCOMPARE(EditorText(f), QStringLiteral("current\n"));
        QCOMPARE(Estado(f), 0);
        QCOMPARE(Status(f), QStringLiteral("Ready!"));

        // None of them restored anything: the next save keeps no copy.
        Type(f, QStringLiteral("x"));
        f.BitBtn3->click();
        QCOMPARE(ReadContentFile(ContentFile(), "pw"), std::string("current\r\nx\r\n"));
        QVERIFY(!std::filesystem::exists(ContentFile() + ".before-restore"));
    }

    // A plain text file restored by mistake and saved on closing: the content
    // file it replaced is kept beside it, with its bytes (in a file of
    // Kestrin's own mode, whatever the content file's), and
    // restoring that copy under the current password brings the text back.
    void restoreOfTheWrongFileCanBeUndoneFromTheKeptCopy() {
        const std::string kept = ContentFile() + ".before-restore";
        WriteContentFile(ContentFile(), "bank: 1234\r\nmail: secret", "pw");
        ::chmod(ContentFile().c_str(), 0640);
        const std::string original = ReadFileBytes(ContentFile());
        WriteFileBytes(kept, "an older kept copy");
        const std::string text = FScratch->File("notes.txt");
        WriteFileBytes(text, "a plain text file, not a backup\n");

        const auto restore = [&](TForm2& f, const std::string& file, const std::string& password, bool isText) {
            FDialogs.Clear();
            FDialogs.Answers = {kestrin::mrYes};
            if (!isText) FDialogs.Answers.push_back(kestrin::mrYes);  // restore it anyway
            FDialogs.Passwords = {"pw", password};
            FDialogs.Files.push_back(file);
            f.BitBtn7->click();
            QCOMPARE(FDialogs.Messages().back(), std::string(kPasswordWarning));
            QCOMPARE(Estado(f), 1);
        };
        {
            TForm2& f = Open();
            restore(f, text, "any", false);
            QCOMPARE(ReadFileBytes(kept), std::string("an older kept copy"));  // not yet
            FDialogs.Clear();
            FDialogs.Answers.push_back(kestrin::mrYes);
            f.close();
            QVERIFY(!f.isVisible());
            QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSavedMessage});
        }
        QVERIFY(ReadFileBytes(ContentFile()) != original);
        QCOMPARE(ReadFileBytes(kept), original);
#ifndef _WIN32  // POSIX modes
        struct stat st {};
        QCOMPARE(::stat(kept.c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
#endif

        TForm2& f = Open();
        restore(f, kept, "pw", true);
        QCOMPARE(EditorText(f), QStringLiteral("bank: 1234\nmail: secret\n"));
        const std::string garbage = ReadFileBytes(ContentFile());
        f.BitBtn3->click();
        QCOMPARE(ReadContentFile(ContentFile(), "pw"), std::string("bank: 1234\r\nmail: secret\r\n"));
        QCOMPARE(ReadFileBytes(kept), garbage);  // the first write after this restore

        // Saves with no restore between them leave the kept copy alone.
        Type(f, QStringLiteral("x"));
        f.BitBtn3->click();
        QCOMPARE(ReadFileBytes(kept), garbage);
    }

    // A file that does not decrypt to text (here a plain file) is restored
    // only when the user says so; No, the default, changes nothing.
    void restoreOfAFileThatIsNotTextAsksFirst_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("no") << int(kestrin::mrNo);
        QTest::newRow("yes") << int(kestrin::mrYes);
    }

    void restoreOfAFileThatIsNotTextAsksFirst() {
        QFETCH(int, answer);
        WriteContentFile(ContentFile(), "current", "pw");
        const std::string plain = FScratch->File("notes.txt");
        WriteFileBytes(plain, "a plain text file, not a backup\n");
        TForm2& f = Open();
        FDialogs.Answers = {kestrin::mrYes, answer};
        FDialogs.Passwords = {"pw", "pw"};
        FDialogs.Files.push_back(plain);
        f.BitBtn7->click();

        QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"MessageDlg", "PasswordBox", "PasswordBox",
                                                             "OpenFileDialog", "MessageBox", "ShowMessage"}));
        QCOMPARE(FDialogs.Calls[4].Text, std::string(kNotTextQuestion));
        QCOMPARE(FDialogs.Calls[4].Caption, std::string("Confirmation"));
        QCOMPARE(FDialogs.Calls[4].Flags,
                 kestrin::kBoxQuestionIcon | kestrin::kBoxYesNo | kestrin::kBoxSecondButtonDefault);
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kPasswordWarning});
        if (answer == kestrin::mrNo) {
            QCOMPARE(EditorText(f), QStringLiteral("current\n"));
            QCOMPARE(Estado(f), 0);
            QCOMPARE(Status(f), QStringLiteral("Ready!"));
            QTest::keyClick(f.Memo1, Qt::Key_F2);
            QCOMPARE(Names(DataFolder()), std::set<std::string>{"contend.dat"});
        } else {
            QVERIFY(EditorText(f) != QStringLiteral("current\n"));
            QCOMPARE(Estado(f), 1);
            QCOMPARE(Status(f), QString::fromUtf8(kChangedStatus));
        }
    }

    // The question's real box: Enter and Esc both answer No.
    void theNotTextQuestionDefaultsToNo() {
        kestrin::ui::SetDialogs(nullptr);  // the Qt dialogs
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            QString seen;
            QTimer driver;
            QObject::connect(&driver, &QTimer::timeout, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    seen = box->text();
                    QTest::keyClick(box, key);
                }
            });
            driver.start(20);
            const int answer = kestrin::ui::Dialogs().ApplicationMessageBox(
                kNotTextQuestion, "Confirmation",
                kestrin::kBoxQuestionIcon | kestrin::kBoxYesNo | kestrin::kBoxSecondButtonDefault);
            driver.stop();
            QCOMPARE(seen, QString::fromUtf8(kNotTextQuestion));
            QCOMPARE(answer, int(kestrin::mrNo));
        }
    }

    // Restores in a row, each saved: the copies move on, so five of them
    // never lose the document from before them; the sixth drops it.
    void restoresInARowKeepFiveCopies() {
        WriteContentFile(ContentFile(), "the document", "pw");
        std::vector<std::string> saved{ReadFileBytes(ContentFile())};  // the content file before each save
        TForm2& f = Open();
        for (int restore = 1; restore <= 6; ++restore) {
            const std::string backup = FScratch->File("backup" + std::to_string(restore));
            WriteContentFile(backup, "backup " + std::to_string(restore), "pw");
            FDialogs.Clear();
            FDialogs.Answers = {kestrin::mrYes};
            FDialogs.Passwords = {"pw", "pw"};
            FDialogs.Files.push_back(backup);
            f.BitBtn7->click();
            QTest::keyClick(f.Memo1, Qt::Key_F2);
            QCOMPARE(Estado(f), 0);
            saved.push_back(ReadFileBytes(ContentFile()));
            if (restore == 5) QCOMPARE(ReadFileBytes(BeforeRestorePath(ContentFile(), 4)), saved[0]);
        }
        for (int age = 0; age < 5; ++age)
            QCOMPARE(ReadFileBytes(BeforeRestorePath(ContentFile(), age)), saved[5 - age]);
        QCOMPARE(Names(DataFolder()).size(), 6u);
        QCOMPARE(ReadContentFile(ContentFile(), "pw"), std::string("backup 6\r\n"));
    }

    // No copy, no replacement: when the kept copy cannot be written, the save
    // fails with the error box and the content file stays as it was.
    void aKeptCopyThatCannotBeWrittenStopsTheSave() {
        const std::string kept = ContentFile() + ".before-restore";
        WriteContentFile(ContentFile(), "current", "pw");
        const std::string before = ReadFileBytes(ContentFile());
        std::filesystem::create_directory(kept);  // a folder in its place
        const std::string backup = FScratch->File("b.bak");
        WriteContentFile(backup, "from the backup", "pw");
        TForm2& f = Open();
        FDialogs.Answers.push_back(kestrin::mrYes);
        FDialogs.Passwords = {"pw", "pw"};
        FDialogs.Files.push_back(backup);
        f.BitBtn7->click();

        FDialogs.Clear();
        f.BitBtn3->click();
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ErrorBox"});
        // The program writes the path with the system's separators.
        const auto slashes = [](const std::string& text) {
            return QString::fromStdString(text).replace(QLatin1Char('\\'), QLatin1Char('/'));
        };
        QVERIFY2(slashes(FDialogs.Calls[0].Text).startsWith(slashes("Unable to create file \"" + kept + "\": ")),
                 FDialogs.Calls[0].Text.c_str());
        QCOMPARE(ReadFileBytes(ContentFile()), before);
        QCOMPARE(Estado(f), 1);
        QCOMPARE(Status(f), QString::fromUtf8(kChangedStatus));
    }

    // While another application is active Kestrin has no active window: a box
    // still belongs to the window that asks, so that it opens above it. The
    // editor runs modal in the program; shown plain, it is the one window.
    void boxesBelongToTheAskingWindowWhileKestrinIsInactive() {
        kestrin::ui::SetDialogs(nullptr);  // the Qt dialogs
        for (const bool modal : {true, false}) {
            FForm = std::make_unique<TForm2>();
            TForm2& f = *FForm;
            if (modal) f.setWindowModality(Qt::ApplicationModal);
            f.show();
            QTRY_VERIFY(!f.FCarregando);
            QApplication::setActiveWindow(nullptr);
            QVERIFY(QApplication::activeWindow() == nullptr);

            QString seen = QStringLiteral("no box");
            QTimer::singleShot(0, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    seen = box->text() + (box->parentWidget() == &f ? " | on the editor" : " | elsewhere");
                    box->accept();
                }
            });
            QTest::keyClick(f.APesquisa, Qt::Key_F3);  // nothing to search for: a message
            QCOMPARE(seen, QStringLiteral("Type a word to search. | on the editor"));
        }
        kestrin::ui::SetDialogs(&FDialogs);
    }

    // The real save dialog, driven as a user would: an existing file is not
    // replaced before the dialog's own question; No returns to the dialog
    // and leaves the file, Yes replaces it.
    void backupOntoAnExistingFileAsksFirst() {
        WriteContentFile(ContentFile(), "secret text", "pw");
        TForm2& f = Open();
        const std::string backup = FScratch->File("existing.txt");
        WriteFileBytes(backup, "someone's other file");
        kestrin::ui::SetDialogs(nullptr);  // the Qt dialogs

        for (const bool replace : {false, true}) {
            QStringList seen;
            int step = 0;
            int idle = 0;  // ticks without a step
            QTimer driver;
            QObject::connect(&driver, &QTimer::timeout, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                auto* password = qobject_cast<QInputDialog*>(modal);
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (step == 0 && password != nullptr) {
                    ++step;
                    password->setTextValue(QStringLiteral("pw"));
                    QTimer::singleShot(0, password, &QDialog::accept);
                } else if (step == 1 && dialog != nullptr) {
                    ++step;
                    // The name typed into the dialog's file name box.
                    if (auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                        nameEdit->setText(QString::fromStdString(backup));
                    QTimer::singleShot(0, dialog, &QDialog::accept);
                } else if (step == 2 && box != nullptr) {
                    ++step;
                    seen << box->text();
                    if (QAbstractButton* button = box->button(replace ? QMessageBox::Yes : QMessageBox::No))
                        QTimer::singleShot(0, button, &QAbstractButton::click);
                    else
                        QTimer::singleShot(0, box, &QDialog::accept);  // not the question
                } else if (step == 3 && !replace && dialog != nullptr) {
                    ++step;
                    seen << QStringLiteral("back in the dialog");
                    QTimer::singleShot(0, dialog, &QDialog::reject);
                } else if (step == 3 && replace && box != nullptr) {
                    ++step;
                    seen << box->text();
                    QTimer::singleShot(0, box, &QDialog::accept);
                } else if (auto* other = qobject_cast<QDialog*>(modal); other != nullptr && ++idle > 250) {
                    idle = 0;
                    seen << QStringLiteral("unexpected ") + QString::fromLatin1(other->metaObject()->className());
                    QTimer::singleShot(0, other, &QDialog::reject);  // a test that fails must not hang
                }
            });
            driver.start(20);
            f.BitBtn6->click();
            driver.stop();

            QCOMPARE(seen.value(0), QStringLiteral("existing.txt already exists.\nDo you want to replace it?"));
            if (replace) {
                QCOMPARE(seen.value(1), QStringLiteral("Arquivo encriptado e salvo com sucesso!"));
                QCOMPARE(ReadContentFile(backup, "pw"), std::string("secret text\r\n"));
            } else {
                QCOMPARE(seen.value(1), QStringLiteral("back in the dialog"));
                QCOMPARE(ReadFileBytes(backup), std::string("someone's other file"));
            }
        }
    }
};

}  // namespace kestrin::test

QTEST_MAIN(kestrin::test::TestEditorWindow)
#include "editor_window_test.moc"
