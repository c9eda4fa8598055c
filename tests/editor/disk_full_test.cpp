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

#include <filesystem>
#include <memory>
#include <set>

#include "editor/unit2.h"
#include "storage/content_codec.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/window_test_scene.h"
#include "ui/ui_support.h"

namespace kestrin::test {

namespace {

const char* const kMudou = "Changed (waiting to save...)";
const std::string kErroDeEscrita =
    "Stream write error.\r\n\r\nPress OK to ignore and risk data corruption.\r\nPress Abort to kill the program.";

enum class Passo { Salvar, FecharComSim, Backup };

}  // namespace

class TestEditorDiskFull : public QObject, WindowTestScene {
    Q_OBJECT

private:
    std::unique_ptr<TForm2> FForm;

    std::string Pasta() const { return FScratch->File("lumetrica/kestrin"); }
    std::string Conteudo() const { return Pasta() + "/contend.dat"; }
    std::string PastaDeBackups() const { return FScratch->File("backups"); }
    std::string Backup() const { return PastaDeBackups() + "/copy.dat"; }

    // Estado as the window shows it: with unsaved changes (1) Restore refuses
    // with "Save the file first!", otherwise (0) it asks for confirmation.
    int Estado(TForm2& f) {
        const std::size_t antes = FDialogs.Calls.size();
        f.BitBtn7->click();  // the confirmation, if asked, is answered No
        const bool recusou = FDialogs.Calls.size() > antes && FDialogs.Calls[antes].Text == "Save the file first!";
        FDialogs.Calls.resize(antes);
        return recusou ? 1 : 0;
    }

private slots:
    void init() {
        StartWindowTest();
        std::filesystem::create_directories(Pasta());
        std::filesystem::create_directories(PastaDeBackups());
    }

    void cleanup() {
        FDialogs.Clear();
        FDialogs.Answers.push_back(kestrin::mrNo);
        FForm.reset();
        EndWindowTest();
    }

    void aFailedWriteKeepsTheFileAndTheChanges_data() {
        QTest::addColumn<int>("passo");
        QTest::addColumn<int>("limite");  // bytes a file may reach
        QTest::newRow("Save, nothing fits") << int(Passo::Salvar) << 0;
        QTest::newRow("Save, one block fits") << int(Passo::Salvar) << 8;
        QTest::newRow("Save, one copy chunk fits") << int(Passo::Salvar) << 131072;
        QTest::newRow("close, Yes, nothing fits") << int(Passo::FecharComSim) << 0;
        QTest::newRow("close, Yes, one block fits") << int(Passo::FecharComSim) << 8;
        QTest::newRow("backup, nothing fits") << int(Passo::Backup) << 0;
        QTest::newRow("backup, one block fits") << int(Passo::Backup) << 8;
    }

    void aFailedWriteKeepsTheFileAndTheChanges() {
        QFETCH(int, passo);
        QFETCH(int, limite);
        WriteContentFile(Conteudo(), "the saved text\r\nsecond line", "pw");
        WriteContentFile(Backup(), "an older backup", "pw");
        const std::string conteudoAntes = ReadFileBytes(Conteudo());
        const std::string backupAntes = ReadFileBytes(Backup());

        FForm = std::make_unique<TForm2>();
        TForm2& f = *FForm;
        f.SenhaAtual = "pw";
        f.show();
        QTRY_COMPARE(f.StatusBar1->currentMessage(), QStringLiteral("Ready!"));  // loaded after the first paint
        if (Passo(passo) != Passo::Backup) {
            // Unsaved changes, longer than what may reach the disk.
            f.Memo1->moveCursor(QTextCursor::End);
            f.Memo1->insertPlainText(QStringLiteral("\n%1").arg(QString(63, QLatin1Char('z'))).repeated(3000));
            QCOMPARE(Estado(f), 1);
        }
        const QString statusAntes = f.StatusBar1->currentMessage();
        const int encerramentosAntes = kestrin::ui::TerminateRequests();

        ChildOptions disco;
        disco.FileSize = static_cast<rlim_t>(limite);
        const std::string resultado = RunInChild(disco, [&] {
            switch (Passo(passo)) {
                case Passo::Salvar: f.BitBtn3->click(); break;
                case Passo::FecharComSim:
                    FDialogs.Answers.push_back(kestrin::mrYes);
                    f.close();
                    break;
                case Passo::Backup:
                    FDialogs.Passwords.push_back("pw");
                    FDialogs.Files.push_back(Backup());
                    f.BitBtn6->click();
                    break;
            }
            return FDialogs.Transcript() + "Estado " + std::to_string(Estado(f)) + "\nstatus " +
                   f.StatusBar1->currentMessage().toStdString() + "\nvisible " +
                   std::to_string(f.isVisible()) + "\nterminate requests " +
                   std::to_string(kestrin::ui::TerminateRequests() - encerramentosAntes) + "\n";
        });

        std::string esperado;
        switch (Passo(passo)) {
            case Passo::Salvar: esperado = "ErrorBox: " + kErroDeEscrita + "\n"; break;
            case Passo::FecharComSim:
                esperado = "MessageBox: The open file has not yet been saved.\r\nDo you want to save the changes?\n"
                           "ErrorBox: " + kErroDeEscrita + "\n";
                break;
            case Passo::Backup:
                esperado = "PasswordBox: Type the password:\nSaveFileDialog: \nErrorBox: " + kErroDeEscrita + "\n";
                break;
        }
        esperado += "Estado " + std::string(Passo(passo) == Passo::Backup ? "0" : "1") + "\nstatus " +
                    statusAntes.toStdString() + "\nvisible 1\nterminate requests 0\n";
        QCOMPARE(QString::fromStdString(resultado), QString::fromStdString(esperado));

        // Every byte of the files that were there, and nothing else.
        QVERIFY(ReadFileBytes(Conteudo()) == conteudoAntes);
        QVERIFY(ReadFileBytes(Backup()) == backupAntes);
        QCOMPARE(Names(Pasta()), std::set<std::string>{"contend.dat"});
        QCOMPARE(Names(PastaDeBackups()), std::set<std::string>{"copy.dat"});
    }
};

}  // namespace kestrin::test

QTEST_MAIN(kestrin::test::TestEditorDiskFull)
#include "disk_full_test.moc"
