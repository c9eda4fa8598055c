// The editor window on a full disk: the Save button, the save of the close
// question and a backup each run in a child process whose files may not grow
// beyond a few bytes. The error box shows the write error, the file that was
// there keeps every byte, no temporary file is left, and the window keeps
// the state that protects the unsaved text.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>

#include "editor/unit2.h"
#include "platform/system_error.h"
#include "storage/content_codec.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/window_test_scene.h"
#include "ui/ui_support.h"

namespace kestrin::test {

namespace {

const char* const kChangedStatus = "Changed (waiting to save...)";
// A file that may not grow gets EFBIG where a full disk gets ENOSPC: the box gives the reason.
const std::string kWriteError = "Stream write error: " + kestrin::platform::ErrorText(EFBIG) +
                                ".\r\n\r\nPress OK to close this message and go on working.\r\nPress Abort to end "
                                "Kestrin at once: changes not saved are lost.";

enum class TStep { Save, CloseWithYes, Backup };

}  // namespace

class TestEditorDiskFull : public QObject, WindowTestScene {
    Q_OBJECT

private:
    std::unique_ptr<TForm2> FForm;

    std::string DataFolder() const { return FScratch->File("lumetrica/kestrin"); }
    std::string ContentFile() const { return DataFolder() + "/contend.dat"; }
    std::string BackupFolder() const { return FScratch->File("backups"); }
    std::string Backup() const { return BackupFolder() + "/copy.dat"; }

    // Estado as the window shows it: with unsaved changes (1) Restore refuses
    // with "Save the file first!", otherwise (0) it asks for confirmation.
    int Estado(TForm2& f) {
        const std::size_t before = FDialogs.Calls.size();
        f.BitBtn7->click();  // the confirmation, if asked, is answered No
        const bool refused = FDialogs.Calls.size() > before && FDialogs.Calls[before].Text == "Save the file first!";
        FDialogs.Calls.resize(before);
        return refused ? 1 : 0;
    }

private slots:
    void init() {
        StartWindowTest();
        std::filesystem::create_directories(DataFolder());
        std::filesystem::create_directories(BackupFolder());
    }

    void cleanup() {
        FDialogs.Clear();
        FDialogs.Answers.push_back(kestrin::mrNo);
        FForm.reset();
        EndWindowTest();
    }

    void aFailedWriteKeepsTheFileAndTheChanges_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("limit");  // bytes a file may reach
        QTest::newRow("Save, nothing fits") << int(TStep::Save) << 0;
        QTest::newRow("Save, one block fits") << int(TStep::Save) << 8;
        QTest::newRow("Save, one copy chunk fits") << int(TStep::Save) << 131072;
        QTest::newRow("close, Yes, nothing fits") << int(TStep::CloseWithYes) << 0;
        QTest::newRow("close, Yes, one block fits") << int(TStep::CloseWithYes) << 8;
        QTest::newRow("backup, nothing fits") << int(TStep::Backup) << 0;
        QTest::newRow("backup, one block fits") << int(TStep::Backup) << 8;
    }

    void aFailedWriteKeepsTheFileAndTheChanges() {
        QFETCH(int, step);
        QFETCH(int, limit);
        WriteContentFile(ContentFile(), "the saved text\r\nsecond line", "pw");
        WriteContentFile(Backup(), "an older backup", "pw");
        const std::string contentBefore = ReadFileBytes(ContentFile());
        const std::string backupBefore = ReadFileBytes(Backup());

        FForm = std::make_unique<TForm2>();
        TForm2& f = *FForm;
        f.SenhaAtual = "pw";
        f.show();
        QTRY_COMPARE(f.StatusBar1->currentMessage(), QStringLiteral("Ready!"));  // loaded after the first paint
        if (TStep(step) != TStep::Backup) {
            // Unsaved changes, longer than what may reach the disk.
            f.Memo1->moveCursor(QTextCursor::End);
            f.Memo1->insertPlainText(QStringLiteral("\n%1").arg(QString(63, QLatin1Char('z'))).repeated(3000));
            QCOMPARE(Estado(f), 1);
        }
        const QString statusBefore = f.StatusBar1->currentMessage();
        const int terminationsBefore = kestrin::ui::TerminateRequests();

        ChildOptions limits;
        limits.FileSize = static_cast<rlim_t>(limit);
        const std::string result = RunInChild(limits, [&] {
            switch (TStep(step)) {
                case TStep::Save: f.BitBtn3->click(); break;
                case TStep::CloseWithYes:
                    FDialogs.Answers.push_back(kestrin::mrYes);
                    f.close();
                    break;
                case TStep::Backup:
                    FDialogs.Passwords.push_back("pw");
                    FDialogs.Files.push_back(Backup());
                    f.BitBtn6->click();
                    break;
            }
            return FDialogs.Transcript() + "Estado " + std::to_string(Estado(f)) + "\nstatus " +
                   f.StatusBar1->currentMessage().toStdString() + "\nvisible " + std::to_string(f.isVisible()) +
                   "\nterminate requests " + std::to_string(kestrin::ui::TerminateRequests() - terminationsBefore) +
                   "\n";
        });

        std::string expected;
        switch (TStep(step)) {
            case TStep::Save: expected = "ErrorBox: " + kWriteError + "\n"; break;
            case TStep::CloseWithYes:
                expected =
                    "MessageBox: The open file has not yet been saved.\r\nDo you want to save the changes?\n"
                    "ErrorBox: " +
                    kWriteError + "\n";
                break;
            case TStep::Backup:
                expected = "PasswordBox: Type the password:\nSaveFileDialog: \nErrorBox: " + kWriteError + "\n";
                break;
        }
        expected += "Estado " + std::string(TStep(step) == TStep::Backup ? "0" : "1") + "\nstatus " +
                    statusBefore.toStdString() + "\nvisible 1\nterminate requests 0\n";
        QCOMPARE(QString::fromStdString(result), QString::fromStdString(expected));

        // Every byte of the files that were there, and nothing else.
        QVERIFY(ReadFileBytes(ContentFile()) == contentBefore);
        QVERIFY(ReadFileBytes(Backup()) == backupBefore);
        QCOMPARE(Names(DataFolder()), std::set<std::string>{"contend.dat"});
        QCOMPARE(Names(BackupFolder()), std::set<std::string>{"copy.dat"});
    }
};

}  // namespace kestrin::test

QTEST_MAIN(kestrin::test::TestEditorDiskFull)
#include "disk_full_test.moc"
