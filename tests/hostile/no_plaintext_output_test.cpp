// Nothing that Kestrin prints or writes outside its encrypted files holds a
// password or document text: a whole session (first access, login, typing,
// save, backup, restore, close) runs in a child process with a fresh marker
// password and marker text, its standard output and error captured in a file
// and its home, configuration, cache, data and runtime folders inside the
// scratch folder. Neither marker may appear in the output or in any file
// written, in UTF-8 or UTF-16.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "editor/unit2.h"
#include "login/unit1.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "ui/ui_support.h"

namespace kestrin::test {

namespace {

std::string Marker(const char* prefix) {
    std::random_device device;
    std::string marker = prefix;
    for (int i = 0; i < 12; ++i) marker += static_cast<char>('a' + device() % 26);
    return marker;
}

std::string Utf16(const std::string& ascii) {
    std::string wide;
    for (const char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

// Where the marker (UTF-8 or UTF-16) turns up in the bytes; empty if nowhere.
std::string Betrays(const std::string& bytes, const std::string& marker) {
    if (bytes.find(marker) != std::string::npos) return "UTF-8";
    if (bytes.find(Utf16(marker)) != std::string::npos) return "UTF-16";
    return {};
}

}  // namespace

class TestNoPlaintextOutput : public QObject {
    Q_OBJECT

private slots:
    void aWholeSessionPrintsAndWritesNoSecret() {
        ScratchDir home;
        ScratchDir captured;
        const std::string password = Marker("PwMark");
        const std::string text = Marker("TxMark");
        const std::string output = captured.File("output.txt");

        ChildOptions options;
        options.OutputFile = output;
        const std::string result = RunInChild(options, [&] {
            for (const char* folder : {"home", "config", "cache", "data", "runtime", "local"})
                std::filesystem::create_directories(home.File(folder));
            std::filesystem::permissions(home.File("runtime"), std::filesystem::perms::owner_all);
            ::setenv("HOME", home.File("home").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", home.File("config").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", home.File("cache").c_str(), 1);
            ::setenv("XDG_DATA_HOME", home.File("data").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", home.File("runtime").c_str(), 1);
            ::setenv("LOCALAPPDATA", home.File("local").c_str(), 1);

            ScriptedDialogs dialogs;
            kestrin::ui::SetDialogs(&dialogs);
            Form2 = new TForm2();

            // First access: the password is stored.
            {
                TForm1 registration;
                registration.show();
                registration.Edit1->setText(QString::fromStdString(password));
                registration.Edit2->setText(QString::fromStdString(password));
                registration.BitBtn1->click();
            }

            // Login; in the editor: type, save, back up, restore, close.
            dialogs.Passwords = {password, password, password, password};
            dialogs.Files = {home.File("backup.dat"), home.File("backup.dat")};
            dialogs.Answers = {kestrin::mrYes, kestrin::mrNo};
            QTimer::singleShot(0, [&] {
                Form2->Memo1->moveCursor(QTextCursor::End);
                QTest::keyClicks(Form2->Memo1, QString::fromStdString(text));
                Form2->BitBtn3->click();  // save
                Form2->BitBtn6->click();  // backup
                Form2->BitBtn7->click();  // restore: the text comes back, unsaved
                Form2->close();           // the question, answered No
            });
            TForm1 login;
            login.show();
            login.Edit1->setText(QString::fromStdString(password));
            login.BitBtn1->click();  // shows the editor modally until it closes

            std::string kinds;
            for (const auto& call : dialogs.Calls) kinds += call.Kind + " ";
            kestrin::ui::SetDialogs(nullptr);
            return kinds;
        });

        // The session went the whole way.
        QCOMPARE(QString::fromStdString(result),
                 QStringLiteral("ShowMessage ShowMessage PasswordBox SaveFileDialog ShowMessage MessageDlg "
                                "PasswordBox PasswordBox OpenFileDialog ShowMessage MessageBox "));
        QVERIFY(std::filesystem::exists(home.File("local/lumetrica/kestrin/contend.dat")));
        QVERIFY(std::filesystem::exists(home.File("local/lumetrica/kestrin/senha_app.dat")));
        QVERIFY(std::filesystem::exists(home.File("backup.dat")));

        const std::string printed = ReadFileBytes(output);
        for (const std::string& marker : {password, text})
            QVERIFY2(Betrays(printed, marker).empty(), ("output holds " + marker).c_str());
        int files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Path())) {
            if (!entry.is_regular_file()) continue;
            ++files;
            const std::string bytes = ReadFileBytes(entry.path().string());
            for (const std::string& marker : {password, text}) {
                const std::string found = Betrays(bytes, marker);
                QVERIFY2(found.empty(), (entry.path().string() + " holds a marker in " + found).c_str());
            }
        }
        QVERIFY(files >= 3);
    }
};

}  // namespace kestrin::test

QTEST_MAIN(kestrin::test::TestNoPlaintextOutput)
#include "no_plaintext_output_test.moc"
