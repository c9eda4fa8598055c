// Hostile and damaged files where the outcome is a window's: the login
// window meeting a bad master password file (and a full disk at first
// access), the editor window meeting a bad content file. Each attempt runs in
// a child process (as nobody where permissions must count, under a file size
// limit for a full disk, with little address space to spare); afterwards
// every byte under the scratch folder is as it was, unless the row says so.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextDocument>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>

#include "editor/unit2.h"
#include "kestrin_config.h"
#include "login/unit1.h"
#include "platform/system_error.h"
#include "storage/content_codec.h"
#include "streams/blowfish_stream.h"
#include "streams/stream.h"
#include "tests/hostile/snapshot.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/window_test_scene.h"
#include "ui/ui_support.h"

namespace kestrin::test {

namespace {

const std::string kKeyPhrase(KESTRIN_CHAVE_MESTRA, sizeof(KESTRIN_CHAVE_MESTRA) - 1);
const std::string kBoxTail =
    ".\r\n\r\nPress OK to close this message and go on working.\r\nPress Abort to end Kestrin at once: changes not "
    "saved are lost.";
// A document that did not load whole, or is not text: said in a box and the status bar.
const std::string kNotRead =
    "ShowMessage: The document could not be read as it is. The first save keeps a copy of the file as it was.\n"
    "status The document could not be read as it is.";

std::string Encrypted(const std::string& key, const std::string& plaintext) {
    kestrin::TMemoryStream file;
    {
        kestrin::TBlowFishEncryptStream encrypt(key, file);
        encrypt.WriteBuffer(plaintext.data(), static_cast<int32_t>(plaintext.size()));
    }
    return std::string(reinterpret_cast<const char*>(file.Memory()), file.SizeBytes());
}

std::string Record(int32_t n, const std::string& bytes) {
    const auto u = static_cast<uint32_t>(n);
    const std::string field{static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                            static_cast<char>(u >> 24)};
    return Encrypted(kKeyPhrase, field + bytes);
}

std::string Garbage(std::size_t size) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

// How the bad thing is made at the path of the file under test.
enum Shape {
    kBytes,            // a file of the row's bytes
    kFolder,           // a folder where the file is expected
    kUnreadable,       // the row's bytes, mode 000 (the attempt runs as nobody)
    kReadOnly,         // the row's bytes, mode 0400, nobody's file in nobody's folder (the attempt runs as nobody)
    kFullDisk,         // no file; the attempt runs with no room for any byte
    kFullDiskOldFile,  // a file made after the window chose first access; no room
    kLink,             // a link to a file in another folder holding the row's bytes
};

}  // namespace

class TestHostileWindows : public QObject, WindowTestScene {
    Q_OBJECT

private:
    std::string DataFolder() const { return FScratch->File("lumetrica/kestrin"); }

    // Makes the bad thing at path; the whole scratch tree stays passable for
    // nobody, so that only the file's own permissions stop a read.
    void Make(Shape shape, const std::string& path, const std::string& bytes) {
        switch (shape) {
            case kBytes: WriteFileBytes(path, bytes); break;
            case kFolder:
                std::filesystem::create_directory(path);
                WriteFileBytes(path + "/inside", "a file in the folder");
                break;
            case kUnreadable:
                WriteFileBytes(path, bytes);
                ::chmod(path.c_str(), 0);
                for (const std::string& folder : {FScratch->Path(), FScratch->File("lumetrica"), DataFolder()})
                    ::chmod(folder.c_str(), 0711);
                break;
            case kReadOnly:
                WriteFileBytes(path, bytes);
                ::chmod(path.c_str(), 0400);
                for (const std::string& folder : {FScratch->Path(), FScratch->File("lumetrica")})
                    ::chmod(folder.c_str(), 0711);
                if (RunningAsRoot()) {
                    QVERIFY(::chown(path.c_str(), 65534, 65534) == 0);
                    QVERIFY(::chown(DataFolder().c_str(), 65534, 65534) == 0);
                }
                break;
            case kLink:
                std::filesystem::create_directory(FScratch->File("store"));
                WriteFileBytes(FScratch->File("store/real.dat"), bytes);
                std::filesystem::create_symlink(FScratch->File("store/real.dat"), path);
                break;
            case kFullDiskOldFile:
                // Moved to the path once the window is open: a rename needs no room.
                WriteFileBytes(FScratch->File("made-meanwhile.dat"), bytes);
                break;
            case kFullDisk: break;
        }
    }

    ChildOptions OptionsFor(Shape shape) const {
        ChildOptions options;
        options.AddressSpaceHeadroom = std::size_t{256} << 20;
        options.DropPrivileges = shape == kUnreadable || shape == kReadOnly;
        if (shape == kFullDisk || shape == kFullDiskOldFile) options.FileSize = 0;
        return options;
    }

private slots:
    void init() {
        StartWindowTest();
        std::filesystem::create_directories(DataFolder());
    }

    void cleanup() { EndWindowTest(); }

    // ---- the login window and the master password file -------------------------------

    void loginWindow_data() {
        QTest::addColumn<int>("shape");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("outcome");  // the decided outcome; {path} is the file's path
        const QByteArray refused = "Kestrin - Login\nShowMessage: Senha incorreta! Acesso negado!\nEdit1 \n";
        const QByteArray readError =
            QByteArray::fromStdString("Kestrin - Login\nErrorBox: Stream read error" + kBoxTail + "\nEdit1 secret\n");
        QTest::newRow("0 bytes: read error") << int(kBytes) << QByteArray() << readError;
        QTest::newRow("3 bytes of a file cut short: read error or refusal")
            << int(kBytes) << QByteArray::fromStdString(Record(6, "secret").substr(0, 3)) << QByteArray("*");
        QTest::newRow("stored length -1: refused")
            << int(kBytes) << QByteArray::fromStdString(Record(-1, "secret")) << refused;
        QTest::newRow("stored length 0: refused")
            << int(kBytes) << QByteArray::fromStdString(Record(0, "secret")) << refused;
        QTest::newRow("stored length one beyond the data: read error")
            << int(kBytes) << QByteArray::fromStdString(Record(5, "abcd")) << readError;
        QTest::newRow("stored length 2^31-1: read error, nothing reserved")
            << int(kBytes) << QByteArray::fromStdString(Record(INT32_MAX, "abcd")) << readError;
        QTest::newRow("1 MiB of garbage: read error or refusal")
            << int(kBytes) << QByteArray::fromStdString(Garbage(1 << 20)) << QByteArray("*");
        QTest::newRow("no read permission: open error")
            << int(kUnreadable) << QByteArray::fromStdString(Record(6, "secret"))
            << QByteArray::fromStdString(
                   "Kestrin - Login\nErrorBox: Unable to open file \"{path}\": Permission denied" + kBoxTail +
                   "\nEdit1 secret\n");
        // First access: the error box, no "Password saved!", no end, still first access.
        const QByteArray stillFirstAccess = "Kestrin - First Access - Save\nErrorBox: ";
        QTest::newRow("a folder at the path: first access, create error")
            << int(kFolder) << QByteArray()
            << stillFirstAccess + QByteArray::fromStdString("Unable to create file \"{path}\": Is a directory" +
                                                            kBoxTail + "\nEdit1 secret\n");
        QTest::newRow("full disk at first access: write error")
            << int(kFullDisk) << QByteArray()
            << stillFirstAccess + QByteArray::fromStdString("Stream write error: " + platform::ErrorText(EFBIG) +
                                                            kBoxTail + "\nEdit1 secret\n");
        QTest::newRow("full disk at first access, a file made meanwhile: write error, the file kept")
            << int(kFullDiskOldFile) << QByteArray::fromStdString(Record(5, "other"))
            << stillFirstAccess + QByteArray::fromStdString("Stream write error: " + platform::ErrorText(EFBIG) +
                                                            kBoxTail + "\nEdit1 secret\n");
    }

    void loginWindow() {
        QFETCH(int, shape);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, outcome);
        const std::string path = DataFolder() + "/senha_app.dat";
        Make(Shape(shape), path, bytes.toStdString());
        const auto before = Snapshot(FScratch->Path());

        const std::string result = RunInChild(OptionsFor(Shape(shape)), [&] {
            Form2 = new TForm2();  // a login that goes through would show it: none here does
            TForm1 form;
            form.show();
            if (shape == kFullDiskOldFile) std::filesystem::rename(FScratch->File("made-meanwhile.dat"), path);
            const int terminates = kestrin::ui::TerminateRequests();
            form.Edit1->setText(QStringLiteral("secret"));
            form.Edit2->setText(QStringLiteral("secret"));
            form.BitBtn1->click();
            return form.windowTitle().toStdString() + "\n" + FDialogs.Transcript() + "Edit1 " +
                   form.Edit1->text().toStdString() + "\n" +
                   (Form2->isVisible() || kestrin::ui::TerminateRequests() != terminates ? "went on\n" : "");
        });

        std::string wanted = outcome.toStdString();
        if (const auto at = wanted.find("{path}"); at != std::string::npos) wanted.replace(at, 6, path);
        if (wanted == "*") {
            // Undetected damage: the record reads as other bytes, or as a
            // length beyond the data. Either way no way in.
            const bool refused = result == "Kestrin - Login\nShowMessage: Senha incorreta! Acesso negado!\nEdit1 \n";
            const bool readError =
                result == "Kestrin - Login\nErrorBox: Stream read error" + kBoxTail + "\nEdit1 secret\n";
            QVERIFY2(refused || readError, result.c_str());
        } else {
            QCOMPARE(QString::fromStdString(result), QString::fromStdString(wanted));
        }
        if (shape == kFullDiskOldFile) {
            QVERIFY(ReadFileBytes(path) == bytes.toStdString());
            std::filesystem::rename(path, FScratch->File("made-meanwhile.dat"));
        }
        QVERIFY(Snapshot(FScratch->Path()) == before);
    }

    // ---- the editor window and the content file ------------------------------------------

    void editorWindow_data() {
        QTest::addColumn<int>("shape");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("typeAndSave");
        QTest::addColumn<QByteArray>("outcome");  // a trailing "*": the outcome starts so
        QTest::newRow("no read permission: open error, then said so")
            << int(kUnreadable) << QByteArray::fromStdString(Encrypted("pw", "secret\r\n")) << false
            << QByteArray::fromStdString("ErrorBox: Unable to open file \"{path}\": Permission denied" + kBoxTail +
                                         "\n" + kNotRead + "\nsize \ntext \"\n\"\n");
        QTest::newRow("a folder at the path: a new file, and a save cannot create it")
            << int(kFolder) << QByteArray() << true
            << QByteArray::fromStdString("ErrorBox: Unable to create file \"{path}\": Is a directory" + kBoxTail +
                                         "\nstatus Changed (waiting to save...)\nsize \ntext \"\nx\"\n");
        QTest::newRow("read-only (0400): opened, and a save refused as creating the file would be")
            << int(kReadOnly) << QByteArray::fromStdString(Encrypted("pw", "secret\r\n")) << true
            << QByteArray::fromStdString("ErrorBox: Unable to create file \"{path}\": Permission denied" + kBoxTail +
                                         "\nstatus Changed (waiting to save...)\nsize 10\ntext \"secret\nx\"\n");
        QTest::newRow("13 bytes: the first block, then unrelated text")
            << int(kBytes) << QByteArray::fromStdString(Encrypted("pw", "hello world!\r\n").substr(0, 13)) << false
            << QByteArray::fromStdString(kNotRead + "\nsize 10\ntext \"hello wo*");
        QTest::newRow("4095 bytes of garbage: unrelated text, said so")
            << int(kBytes) << QByteArray::fromStdString(Garbage(4095)) << false
            << QByteArray::fromStdString(kNotRead + "\nsize 10\ntext \"*");
        QTest::newRow("a link: followed for reading, its target replaced by a save")
            << int(kLink) << QByteArray::fromStdString(Encrypted("pw", "through the link\r\n")) << true
            << QByteArray("ShowMessage: Arquivo encriptado e salvo com sucesso!\nstatus Salvo automaticamente *");
    }

    void editorWindow() {
        QFETCH(int, shape);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, typeAndSave);
        QFETCH(QByteArray, outcome);
        const std::string path = DataFolder() + "/contend.dat";
        Make(Shape(shape), path, bytes.toStdString());
        const auto before = Snapshot(FScratch->Path());

        const std::string result = RunInChild(OptionsFor(Shape(shape)), [&] {
            TForm2 form;
            form.SenhaAtual = "pw";
            form.show();
            // Nothing is painted in a child: stand in for the first paint,
            // whose handler queues the load.
            form.FormPaint();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            if (typeAndSave) {
                form.Memo1->moveCursor(QTextCursor::End);
                QTest::keyClicks(form.Memo1, QStringLiteral("x"));
                form.BitBtn3->click();
            }
            return FDialogs.Transcript() + "status " + form.StatusBar1->currentMessage().toStdString() + "\nsize " +
                   form.Fonteatual->text().toStdString() + "\ntext \"" +
                   form.Memo1->document()->toPlainText().toStdString() + "\"\n";
        });

        std::string wanted = outcome.toStdString();
        if (const auto at = wanted.find("{path}"); at != std::string::npos) wanted.replace(at, 6, path);
        if (!wanted.empty() && wanted.back() == '*') {
            wanted.pop_back();
            QVERIFY2(result.rfind(wanted, 0) == 0, result.c_str());
        } else {
            QCOMPARE(QString::fromStdString(result), QString::fromStdString(wanted));
        }

        auto after = Snapshot(FScratch->Path());
        if (shape == kLink) {
            // The link is kept; only its target's content changed, to the saved text.
            QVERIFY(std::filesystem::is_symlink(path));
            QCOMPARE(ReadContentFile(FScratch->File("store/real.dat"), "pw"), std::string("through the link\r\nx\r\n"));
            QVERIFY(after.erase("/store/real.dat") == 1 && before.size() == after.size() + 1);
            for (const auto& [name, what] : after) QVERIFY2(before.at(name) == what, name.c_str());
            return;
        }
        QCOMPARE(BytesLost(before, after), std::size_t{0});
        QVERIFY(after == before);
    }
};

}  // namespace kestrin::test

QTEST_MAIN(kestrin::test::TestHostileWindows)
#include "hostile_windows_test.moc"
