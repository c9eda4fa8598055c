// The editor window driven through its controls and keys, with scripted
// dialogs and a scratch data folder.
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QRandomGenerator>
#include <QTimer>
#include <QWindow>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "streams/blowfish_stream.h"
#include "streams/stream.h"
#include "editor/text_search.h"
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

const char* const kSalvoComSucesso = "Arquivo encriptado e salvo com sucesso!";
const char* const kAvisoDeSenha = "If your file did not open correctly, there was a password error.";
const char* const kMudou = "Changed (waiting to save...)";

// A file in the codec's format over the plaintext given byte for byte.
void GravarBytes(const std::string& path, const std::string& plaintext, const std::string& senha) {
    kestrin::TFileStream arquivo(path, kestrin::TFileMode::fmCreate);
    kestrin::TBlowFishEncryptStream cifra(senha, arquivo);
    cifra.WriteBuffer(plaintext.data(), static_cast<int32_t>(plaintext.size()));
}

// The plaintext of a file in the codec's format, the zero fill left out.
std::string LerBytes(const std::string& path, const std::string& senha) {
    kestrin::TFileStream arquivo(path, kestrin::TFileMode::fmOpenRead);
    kestrin::TBlowFishDeCryptStream decifra(senha, arquivo);
    std::string bytes;
    char bloco[2048];
    for (int32_t n; (n = decifra.Read(bloco, sizeof bloco)) > 0;) bytes.append(bloco, static_cast<std::size_t>(n));
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return bytes;
}

QString Status(const TForm2& form) { return form.StatusBar1->currentMessage(); }

// The editor's text with its line breaks as "\n", every character as stored.
QString TextoDoEditor(const TForm2& form) {
    QString texto = form.Memo1->document()->toRawText();
    texto.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return texto;
}

}  // namespace

class TestEditorWindow : public QObject, WindowTestScene {
    Q_OBJECT

private:
    std::unique_ptr<TForm2> FForm;

    std::string Pasta() const { return FScratch->File("lumetrica/kestrin"); }
    std::string Conteudo() const { return Pasta() + "/contend.dat"; }

    // Shows the window; the content file's load waits for its first paint.
    TForm2& Mostrar(const std::string& senha = "pw") {
        FForm = std::make_unique<TForm2>();
        FForm->SenhaAtual = senha;
        FForm->show();
        QApplication::setActiveWindow(FForm.get());
        return *FForm;
    }

    // Shows the window and lets it paint and open the content file.
    TForm2& Abrir(const std::string& senha = "pw") {
        TForm2& f = Mostrar(senha);
        if (!QTest::qWaitFor([&] { return !f.FCarregando; }, 10000)) qWarning("the load did not end");
        return f;
    }

    // Accessors for the window's private state.
    static int Estado(const TForm2& f) { return f.Estado; }
    static int TamanhoFonte(const TForm2& f) { return f.TamanhoFonte; }
    static std::int32_t UltimaPosicao(const TForm2& f) { return f.UltimaPosicao; }

    // Marks the document as changed the way typing does.
    void Digitar(TForm2& f, const QString& texto) {
        f.Memo1->setFocus();
        f.Memo1->moveCursor(QTextCursor::End);
        QTest::keyClicks(f.Memo1, texto);
    }

private slots:
    void init() {
        StartWindowTest();
        std::filesystem::create_directories(Pasta());
    }

    void cleanup() {
        FDialogs.Clear();  // the window may still ask on its way out
        FDialogs.Answers.push_back(kestrin::mrNo);
        FForm.reset();
        EndWindowTest();
    }

    // ---- window ----------------------------------------------------------------

    void windowFrameAndTabOrder() {
        TForm2& f = Abrir();
        QCOMPARE(f.windowTitle(), QStringLiteral("Kestrin"));
        QCOMPARE(f.size(), QSize(1280, 720));
        QCOMPARE(f.minimumSize(), f.maximumSize());
        QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(f.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!f.Fonteatual->isEnabled());
        QCOMPARE(f.BitBtn5->toolTip(), QStringLiteral("Click or press F3 to search"));
        // The bold labels are not cut, whatever the face's width.
        for (QLabel* rotulo : {f.Label1, f.Label2, f.Label3})
            QVERIFY(rotulo->width() >= rotulo->sizeHint().width());
        for (QPushButton* zoom : {f.BitBtn1, f.BitBtn2}) {
            QVERIFY(zoom->text().isEmpty());
            QVERIFY(!zoom->toolTip().isEmpty());
            QVERIFY(!zoom->accessibleName().isEmpty());
        }

        // Tab walks the enabled controls in layout order (the disabled size
        // box is skipped) and comes back to the editor.
        const QList<QWidget*> ordem = {f.Memo1, f.BitBtn1, f.BitBtn2, f.BitBtn3, f.BitBtn4,
                                       f.APesquisa, f.BitBtn5, f.BitBtn6, f.BitBtn7, f.Memo1};
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.Memo1->setFocus();
        for (int i = 1; i < ordem.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), ordem[i]);
        }
    }

    // ---- opening -----------------------------------------------------------------

    void firstShowWithoutContentFileThenSaveCreatesIt() {
        TForm2& f = Abrir();
        QCOMPARE(Status(f), QStringLiteral("New file not saved."));
        QCOMPARE(Estado(f), 0);
        QVERIFY(f.Fonteatual->text().isEmpty());
        QCOMPARE(TextoDoEditor(f), QStringLiteral("\n"));
        QCOMPARE(f.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(f.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QVERIFY(FDialogs.Calls.empty());

        f.BitBtn3->click();
        QVERIFY(std::filesystem::exists(Conteudo()));
        QCOMPARE(std::filesystem::file_size(Conteudo()), 8u);  // CR LF + zero fill
        QCOMPARE(ReadContentFile(Conteudo(), "pw"), std::string("\r\n"));
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSalvoComSucesso});
        QCOMPARE(Estado(f), 0);
    }

    void firstShowWithContentFileLoadsWithoutCountingAChange() {
        WriteContentFile(Conteudo(), "first line\r\nsecond é line", "pw");
        TForm2& f = Abrir();
        QCOMPARE(TextoDoEditor(f), QStringLiteral("first line\nsecond é line\n"));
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
        WriteContentFile(Conteudo(), "abc", "pw");
        QString statusDuranteACarga;
        FDialogs.OnCall = [&](const DialogCall&) { statusDuranteACarga = Status(*FForm); };
        TForm2& f = Abrir("");  // the codec refuses an empty password with a message
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{"Digite a senha para decriptar!"});
        QCOMPARE(statusDuranteACarga, QStringLiteral("Loading..."));
        QCOMPARE(Status(f), QStringLiteral("Ready!"));
        QCOMPARE(TextoDoEditor(f), QStringLiteral("\n"));
    }

    // What the editor shows and saves of a file with a U+FEFF after the mark,
    // and with the characters that its document takes as line breaks: those
    // become line breaks, everything else is kept.
    void aMarkAfterTheMarkIsKeptAndBreakCharactersBecomeBreaks() {
        GravarBytes(Conteudo(),
                    "\xEF\xBB\xBF\xEF\xBB\xBF" "a\xE2\x80\xA9\xC3\xA9\xEF\xB7\x90" "b\xEF\xB7\x91" "c\xC0\x8D" "d\r\n",
                    "pw");
        TForm2& f = Abrir();
        QCOMPARE(Status(f), QStringLiteral("Ready!"));
        QCOMPARE(TextoDoEditor(f), QStringLiteral("\uFEFFa\né\nb\nc\nd\n"));
        QCOMPARE(Estado(f), 0);
        f.BitBtn3->click();
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSalvoComSucesso});
        QCOMPARE(LerBytes(Conteudo(), "pw"), std::string("\xEF\xBB\xBF" "a\r\n\xC3\xA9\r\nb\r\nc\r\nd\r\n"));
    }

    // The window comes on screen saying "Loading..." and holding the design
    // text; the load follows, and the next paint shows "Ready!".
    void theWindowIsPaintedBeforeTheLoad() {
        WriteContentFile(Conteudo(), "the document", "pw");
        struct TPinturas : QObject {
            const TForm2* Form = nullptr;
            QStringList Vistas;  // status, and the editor's text, at each paint on screen
            bool eventFilter(QObject*, QEvent* e) override {
                const QWindow* janela = Form->windowHandle();
                if (e->type() == QEvent::Paint && janela != nullptr && janela->isExposed())
                    Vistas << Status(*Form) + " | " + TextoDoEditor(*Form);
                return false;
            }
        } pinturas;
        FForm = std::make_unique<TForm2>();
        pinturas.Form = FForm.get();
        FForm->StatusBar1->installEventFilter(&pinturas);
        FForm->SenhaAtual = "pw";
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        QTRY_COMPARE(Status(*FForm), QStringLiteral("Ready!"));
        QTRY_VERIFY(!pinturas.Vistas.isEmpty() && pinturas.Vistas.last().startsWith(QStringLiteral("Ready!")));
        QCOMPARE(pinturas.Vistas.first(), QStringLiteral("Loading... | \n"));
        QCOMPARE(pinturas.Vistas.last(), QStringLiteral("Ready! | the document\n"));
        QCOMPARE(Estado(*FForm), 0);
    }

    // The display after the opening: scroll bars only once a load went
    // through; a missing file or a load that fails (an error box) leaves the
    // editor as designed. Each row opens the window in a child process, as
    // nobody, so that a file without read permission fails to open.
    void openingDisplay_data() {
        QTest::addColumn<QByteArray>("conteudo");  // the content file's text; "-" for none
        QTest::addColumn<bool>("legivel");
        QTest::addColumn<QByteArray>("senha");
        QTest::addColumn<QByteArray>("esperado");
        const QByteArray comoDesenhado = "bars off off, shown 0 0, wrap 1, size \"\", points 0\n";
        const QByteArray longo = QByteArray("line\r\n").repeated(300);
        QTest::newRow("no content file") << QByteArray("-") << true << QByteArray("pw")
                                         << "New file not saved.\n" + comoDesenhado;
        QTest::newRow("unreadable: the open fails")
            << QByteArray("secret") << false << QByteArray("pw")
            << "ErrorBox: Unable to open file \"{path}\": Permission denied.\r\n\r\nPress OK to ignore and risk "
               "data corruption.\r\nPress Abort to kill the program.\nLoading...\n" + comoDesenhado;
        QTest::newRow("long document: a vertical bar")
            << longo << true << QByteArray("pw")
            << QByteArray("Ready!\nbars auto auto, shown 1 0, wrap 1, size \"10\", points 10\n");
        QTest::newRow("short document: no bar needed")
            << QByteArray("short") << true << QByteArray("pw")
            << QByteArray("Ready!\nbars auto auto, shown 0 0, wrap 1, size \"10\", points 10\n");
        QTest::newRow("empty password: refused by the codec, opened all the same")
            << longo << true << QByteArray("")
            << QByteArray("ShowMessage: Digite a senha para decriptar!\nReady!\nbars auto auto, shown 0 0, wrap 1, "
                          "size \"10\", points 10\n");
    }

    void openingDisplay() {
        QFETCH(QByteArray, conteudo);
        QFETCH(bool, legivel);
        QFETCH(QByteArray, senha);
        QFETCH(QByteArray, esperado);
        if (conteudo != "-") {
            WriteContentFile(Conteudo(), conteudo.toStdString(), "pw");
            ::chmod(Conteudo().c_str(), legivel ? 0644 : 0);
        }
        // nobody must reach the file; only the file's own mode may stop it.
        for (const std::string& pasta : {FScratch->Path(), FScratch->File("lumetrica"), Pasta()})
            ::chmod(pasta.c_str(), 0711);

        ChildOptions opcoes;
        opcoes.DropPrivileges = true;
        const std::string resultado = RunInChild(opcoes, [&] {
            TForm2& f = Mostrar(senha.toStdString());
            // Nothing is painted: the painter's worker threads did not come
            // along into the child. The handler of the first paint queues the
            // load; the scroll bars then show or hide in a posted call.
            f.FormPaint();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            const auto barra = [](Qt::ScrollBarPolicy p) {
                return p == Qt::ScrollBarAsNeeded ? "auto" : p == Qt::ScrollBarAlwaysOff ? "off" : "on";
            };
            std::string texto;
            for (const DialogCall& chamada : FDialogs.Calls) texto += chamada.Kind + ": " + chamada.Text + "\n";
            return texto + Status(f).toStdString() + "\nbars " + barra(f.Memo1->verticalScrollBarPolicy()) + " " +
                   barra(f.Memo1->horizontalScrollBarPolicy()) + ", shown " +
                   std::to_string(f.Memo1->verticalScrollBar()->isVisible()) + " " +
                   std::to_string(f.Memo1->horizontalScrollBar()->isVisible()) + ", wrap " +
                   std::to_string(f.Memo1->lineWrapMode() == QPlainTextEdit::WidgetWidth) + ", size \"" +
                   f.Fonteatual->text().toStdString() + "\", points " + std::to_string(TamanhoFonte(f)) + "\n";
        });

        std::string quer = esperado.toStdString();
        if (const auto em = quer.find("{path}"); em != std::string::npos) quer.replace(em, 6, Conteudo());
        QCOMPARE(QString::fromStdString(resultado), QString::fromStdString(quer));
    }

    // ---- changes and saving ----------------------------------------------------

    void typingMarksTheDocumentChanged() {
        WriteContentFile(Conteudo(), "abc", "pw");
        TForm2& f = Abrir();
        Digitar(f, QStringLiteral("x"));
        QCOMPARE(Status(f), QString::fromUtf8(kMudou));
        QCOMPARE(Estado(f), 1);
        QVERIFY(f.TimerAutoSave->isActive());
        QCOMPARE(f.TimerAutoSave->interval(), 1500);
    }

    void saveWritesTheTextAndShowsTheTime() {
        WriteContentFile(Conteudo(), "abc", "pw");
        TForm2& f = Abrir();
        Digitar(f, QStringLiteral("de"));
        QString statusDuranteAGravacao;
        FDialogs.OnCall = [&](const DialogCall&) { statusDuranteAGravacao = Status(f); };

        f.BitBtn3->click();
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSalvoComSucesso});
        QCOMPARE(statusDuranteAGravacao, QStringLiteral("Saving..."));
        QVERIFY(QRegularExpression(QStringLiteral("^Salvo automaticamente às \\d\\d:\\d\\d:\\d\\d$"))
                    .match(Status(f))
                    .hasMatch());
        QCOMPARE(Estado(f), 0);
        QCOMPARE(ReadContentFile(Conteudo(), "pw"), std::string("abc\r\nde\r\n"));

        // Saving again without changes writes the same and shows the same.
        std::filesystem::remove(Conteudo());
        f.BitBtn3->click();
        QCOMPARE(ReadContentFile(Conteudo(), "pw"), std::string("abc\r\nde\r\n"));
        QVERIFY(Status(f).startsWith(QStringLiteral("Salvo automaticamente às ")));
    }

    void aSaveThatWritesNothingKeepsTheChangedState() {
        // Refused by the codec (empty password): its message, nothing else.
        TForm2& f = Abrir("");
        Digitar(f, QStringLiteral("x"));
        f.BitBtn3->click();
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{"Digite uma senha para encriptar!"});
        QCOMPARE(Status(f), QString::fromUtf8(kMudou));
        QCOMPARE(Estado(f), 1);
        QVERIFY(!std::filesystem::exists(Conteudo()));

        // Failed with an error (the data folder is gone): the error box.
        f.SenhaAtual = "pw";
        FDialogs.Clear();
        std::filesystem::remove_all(Pasta());
        f.BitBtn3->click();
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ErrorBox"});
        QVERIFY(QString::fromStdString(FDialogs.Calls[0].Text).contains(QStringLiteral("Unable to create file")));
        QCOMPARE(Status(f), QString::fromUtf8(kMudou));
        QCOMPARE(Estado(f), 1);
    }

    void f2SavesFromAnyControl() {
        WriteContentFile(Conteudo(), "abc", "pw");
        TForm2& f = Abrir();
        Digitar(f, QStringLiteral("1"));
        QTest::keyClick(f.Memo1, Qt::Key_F2);
        QCOMPARE(Estado(f), 0);
        QCOMPARE(ReadContentFile(Conteudo(), "pw"), std::string("abc\r\n1\r\n"));

        Digitar(f, QStringLiteral("2"));
        QTest::keyClick(f.APesquisa, Qt::Key_F2, Qt::ShiftModifier);
        QCOMPARE(Estado(f), 0);
        QCOMPARE(ReadContentFile(Conteudo(), "pw"), std::string("abc\r\n12\r\n"));
        QCOMPARE(FDialogs.Messages().size(), 2u);
    }

    void specialCharactersAndLongLinesSurviveSaveAndLoad() {
        const QString longa = QString(QStringLiteral("word ")).repeated(800);
        const QString texto = QStringLiteral("a\u00A0b\u2028c \U0001F600\n") + longa + QStringLiteral("\n\nend");
        {
            TForm2& f = Abrir();
            f.Memo1->setPlainText(texto);
            f.BitBtn3->click();
            QCOMPARE(TextoDoEditor(f), texto);
        }
        const std::string esperado = "a\xC2\xA0" "b\xE2\x80\xA8" "c \xF0\x9F\x98\x80\r\n" +
                                     longa.toStdString() + "\r\n\r\nend\r\n";
        QCOMPARE(ReadContentFile(Conteudo(), "pw"), esperado);

        TForm2& f = Abrir();
        QCOMPARE(TextoDoEditor(f), texto + QStringLiteral("\n"));
        QCOMPARE(f.Memo1->document()->blockCount(), 5);
        // The long line is shown on several screen lines, yet is one line.
        QVERIFY(f.Memo1->document()->findBlockByNumber(1).layout()->lineCount() > 1);
        QCOMPARE(Estado(f), 0);
    }

    void shiftEnterInsertsARealLineBreak() {
        TForm2& f = Abrir();
        f.Memo1->setPlainText(QStringLiteral("ab"));
        f.Memo1->setFocus();
        f.Memo1->moveCursor(QTextCursor::Start);
        f.Memo1->moveCursor(QTextCursor::Right);
        QTest::keyClick(f.Memo1, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(f.Memo1, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
        QCOMPARE(TextoDoEditor(f), QStringLiteral("a\n\nb"));
        QCOMPARE(f.Memo1->document()->blockCount(), 3);
        QCOMPARE(Estado(f), 1);
    }

    // ---- closing -------------------------------------------------------------------

    void closeQueryAnswers_data() {
        QTest::addColumn<int>("resposta");
        QTest::addColumn<bool>("gravacaoFalha");
        QTest::addColumn<bool>("fecha");
        QTest::addColumn<bool>("grava");
        QTest::newRow("yes") << int(kestrin::mrYes) << false << true << true;
        QTest::newRow("no") << int(kestrin::mrNo) << false << true << false;
        QTest::newRow("cancel") << int(kestrin::mrCancel) << false << false << false;
        QTest::newRow("yes, save fails") << int(kestrin::mrYes) << true << false << false;
    }

    void closeQueryAnswers() {
        QFETCH(int, resposta);
        QFETCH(bool, gravacaoFalha);
        QFETCH(bool, fecha);
        QFETCH(bool, grava);
        WriteContentFile(Conteudo(), "old", "pw");
        const std::string antes = ReadFileBytes(Conteudo());
        TForm2& f = Abrir();
        Digitar(f, QStringLiteral("new"));
        if (gravacaoFalha) std::filesystem::remove_all(Pasta());
        FDialogs.Answers.push_back(resposta);
        const int terminacoes = kestrin::ui::TerminateRequests();

        f.BitBtn4->click();  // "Exit" asks like the title-bar close

        QCOMPARE(FDialogs.Calls.at(0).Kind, std::string("MessageBox"));
        QCOMPARE(FDialogs.Calls[0].Caption, std::string("Attention"));
        QCOMPARE(FDialogs.Calls[0].Text,
                 std::string("The open file has not yet been saved.\r\nDo you want to save the changes?"));
        QCOMPARE(FDialogs.Calls[0].Flags, 35);
        QCOMPARE(f.isVisible(), !fecha);
        QCOMPARE(kestrin::ui::TerminateRequests(), terminacoes + (fecha ? 1 : 0));
        if (gravacaoFalha) {
            QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"MessageBox", "ErrorBox"}));
            QCOMPARE(Status(f), QString::fromUtf8(kMudou));
        } else if (grava) {
            QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSalvoComSucesso});
            QCOMPARE(ReadContentFile(Conteudo(), "pw"), std::string("old\r\nnew\r\n"));
        } else {
            QCOMPARE(ReadFileBytes(Conteudo()), antes);
        }
        if (!fecha) QCOMPARE(Estado(f), 1);
    }

    void closeWithoutChangesAsksNothing() {
        TForm2& f = Abrir();
        const int terminacoes = kestrin::ui::TerminateRequests();
        QVERIFY(f.close());
        QVERIFY(FDialogs.Calls.empty());
        QCOMPARE(kestrin::ui::TerminateRequests(), terminacoes + 1);
    }

    // The window has no cancel button: Esc, wherever the focus is, with or
    // without changes, neither asks nor closes nor ends the program.
    void escapeLeavesTheWindowOpen() {
        TForm2& f = Abrir();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        const int terminacoes = kestrin::ui::TerminateRequests();
        for (const bool mudou : {false, true}) {
            if (mudou) Digitar(f, QStringLiteral("x"));
            for (QWidget* foco : std::initializer_list<QWidget*>{f.Memo1, f.APesquisa, f.BitBtn3, &f}) {
                foco->setFocus();
                QTest::keyClick(foco, Qt::Key_Escape);
                QVERIFY(f.isVisible());
            }
            QVERIFY(FDialogs.Calls.empty());
            QCOMPARE(Estado(f), mudou ? 1 : 0);
        }
        QCOMPARE(kestrin::ui::TerminateRequests(), terminacoes);
        QCOMPARE(TextoDoEditor(f), QStringLiteral("\nx"));

        // The close button and Exit still close, through the question.
        FDialogs.Answers.push_back(kestrin::mrNo);
        f.BitBtn4->click();
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"MessageBox"});
        QVERIFY(!f.isVisible());
    }

    // ---- zoom --------------------------------------------------------------------------

    void zoomGoesBelowZeroAndBackExactly() {
        WriteContentFile(Conteudo(), "abc", "pw");
        TForm2& f = Abrir();
        const int pixelsNoInicio = f.Memo1->font().pixelSize();
        QCOMPARE(pixelsNoInicio, 13);
        const QStringList abaixo = {"8", "6", "4", "2", "0", "-2"};
        for (const QString& esperado : abaixo) {
            f.BitBtn2->click();
            QCOMPARE(f.Fonteatual->text(), esperado);
            QVERIFY(f.Memo1->font().pixelSize() >= 1);
        }
        const QStringList acima = {"0", "2", "4", "6", "8", "10", "12"};
        for (const QString& esperado : acima) {
            f.BitBtn1->click();
            QCOMPARE(f.Fonteatual->text(), esperado);
        }
        QCOMPARE(f.Memo1->font().pixelSize(), 16);
        f.BitBtn2->click();
        QCOMPARE(f.Memo1->font().pixelSize(), pixelsNoInicio);
        QCOMPARE(TamanhoFonte(f), 10);  // recorded at loading only
        QCOMPARE(Estado(f), 0);         // zooming is no change of the text

        // Enter on a focused button clicks it; no button takes Enter from
        // other controls as the window's default.
        QTest::keyClick(f.BitBtn1, Qt::Key_Return);
        QCOMPARE(f.Fonteatual->text(), QStringLiteral("12"));
        for (QPushButton* botao : f.findChildren<QPushButton*>()) QVERIFY(!botao->isDefault());
    }

    // ---- search ------------------------------------------------------------------------

    // Each step searches once; a step is the selection's start and length in
    // editor positions, or -1 for the not-found message.
    void searchSteps_data() {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("termo");
        QTest::addColumn<QList<int>>("passos");
        QTest::newRow("steps and wraps") << QStringLiteral("xx abc yyyy abc") << QStringLiteral("abc")
                                         << QList<int>{3, 3, 12, 3, 3, 3};
        QTest::newRow("at the very start, single") << QStringLiteral("abc def") << QStringLiteral("abc")
                                                   << QList<int>{0, 3, 0, 3};
        QTest::newRow("overlapping") << QStringLiteral("aaaa") << QStringLiteral("aa")
                                     << QList<int>{0, 2, 1, 2, 2, 2, 0, 2};
        QTest::newRow("from the last character") << QStringLiteral("xaa") << QStringLiteral("a")
                                                 << QList<int>{1, 1, 2, 1};
        QTest::newRow("ASCII case folded") << QStringLiteral("ABC aBc") << QStringLiteral("abc")
                                           << QList<int>{0, 3, 4, 3, 0, 3};
        QTest::newRow("accented letters not folded")
            << QStringLiteral("ação AÇÃO") << QStringLiteral("AÇÃO") << QList<int>{5, 4, 5, 4};
        QTest::newRow("é does not find É") << QStringLiteral("É") << QStringLiteral("é") << QList<int>{-1};
        QTest::newRow("accents, emoji and breaks before the hit")
            << QStringLiteral("é\U0001F600\nxy\n\nnão abc") << QStringLiteral("ABC")
            << QList<int>{12, 3, 12, 3};
        QTest::newRow("hit with an emoji inside")
            << QStringLiteral("a\U0001F600b a\U0001F600b") << QStringLiteral("a\U0001F600B")
            << QList<int>{0, 4, 5, 4};
        QTest::newRow("term with spaces") << QStringLiteral("cab ab") << QStringLiteral(" ab")
                                          << QList<int>{3, 3, 3, 3};
        QTest::newRow("absent, twice")
            << QStringLiteral("ab") << QStringLiteral("abc") << QList<int>{-1, -1};
        QTest::newRow("longer than the text") << QStringLiteral("a") << QStringLiteral("aaaa")
                                              << QList<int>{-1};
        // A term with CR or LF matches the CR LF bytes of a line break.
        QTest::newRow("across a line break") << QStringLiteral("ab\ncd") << QStringLiteral("b\r\nC")
                                             << QList<int>{1, 3, 1, 3};
        QTest::newRow("ending in CR") << QStringLiteral("ab\ncd") << QStringLiteral("b\r")
                                      << QList<int>{1, 2};
        QTest::newRow("starting with LF") << QStringLiteral("ab\ncd") << QStringLiteral("\ncd")
                                          << QList<int>{2, 3};
        QTest::newRow("lone CR inside") << QStringLiteral("ab\ncd") << QStringLiteral("b\rc")
                                        << QList<int>{-1};
    }

    void searchSteps() {
        QFETCH(QString, texto);
        QFETCH(QString, termo);
        QFETCH(QList<int>, passos);
        TForm2& f = Abrir();
        f.Memo1->setPlainText(texto);
        f.APesquisa->setText(termo);
        f.APesquisa->setFocus();
        for (int i = 0; i < passos.size();) {
            FDialogs.Clear();
            f.BitBtn5->click();
            if (passos[i] < 0) {
                QCOMPARE(FDialogs.Messages(),
                         std::vector<std::string>{"Termo \"" + termo.toStdString() + "\" não encontrado."});
                QCOMPARE(UltimaPosicao(f), 0);
                ++i;
                continue;
            }
            QVERIFY(FDialogs.Calls.empty());
            const QTextCursor cursor = f.Memo1->textCursor();
            QCOMPARE(cursor.selectionStart(), passos[i]);
            QCOMPARE(cursor.selectionEnd() - cursor.selectionStart(), passos[i + 1]);
            QCOMPARE(f.focusWidget(), static_cast<QWidget*>(f.Memo1));
            i += 2;
        }
    }

    void searchAfterTheTextChanged() {
        TForm2& f = Abrir();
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
        TForm2& f = Abrir();
        QTextDocument* documento = f.Memo1->document();
        QRandomGenerator aleatorio(20240611);
        const QStringList pedacos = {QStringLiteral("a"), QStringLiteral("Zé "), QStringLiteral("\n"),
                                     QStringLiteral("x\ny\n"), QStringLiteral("\u00A0b"),
                                     QStringLiteral("\U0001F600"), QStringLiteral("\r\nq\r"),
                                     QStringLiteral("long line of words ").repeated(20)};
        for (int passo = 0; passo < 400; ++passo) {
            const int tamanho = documento->characterCount() - 1;
            QTextCursor cursor(documento);
            const int operacao = aleatorio.bounded(10);
            if (operacao < 5) {
                cursor.setPosition(aleatorio.bounded(tamanho + 1));
                cursor.insertText(pedacos[aleatorio.bounded(pedacos.size())]);
            } else if (operacao < 7 && tamanho > 0) {
                const int de = aleatorio.bounded(tamanho);
                cursor.setPosition(de);
                cursor.setPosition(std::min(tamanho, de + aleatorio.bounded(30) + 1), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            } else if (operacao == 7) {
                documento->undo();
            } else if (operacao == 8) {
                documento->redo();
            } else if (aleatorio.bounded(8) == 0) {
                f.Memo1->setPlainText(pedacos[aleatorio.bounded(pedacos.size())]);
            } else {
                f.Memo1->setFocus();
                QTest::keyClick(f.Memo1, Qt::Key_Backspace);
                QTest::keyClick(f.Memo1, Qt::Key_Return);
                QTest::keyClicks(f.Memo1, QStringLiteral("typed"));
            }
            QString esperado = documento->toRawText();
            kestrin::ui::UpperCaseAscii(esperado);
            QCOMPARE(f.FSearchMirror->Text(), esperado);
        }
    }

    // The folding upper-cases a-z and leaves every other code unit, in runs
    // of any length (the whole range at once, and short runs at odd places).
    void foldingTouchesOnlyAsciiLetters() {
        QString todos(0x10000, Qt::Uninitialized);
        for (int c = 0; c < 0x10000; ++c) todos[c] = QChar(static_cast<char16_t>(c));
        for (const auto& [inicio, tamanho] : {std::pair{0, 0x10000}, std::pair{0x5F, 5}, std::pair{0x79, 1},
                                              std::pair{0x41, 0x3D}, std::pair{0xFF3F, 0x21}}) {
            QString texto = todos.mid(inicio, tamanho);
            kestrin::ui::UpperCaseAscii(texto);
            QCOMPARE(texto.size(), tamanho);
            for (int i = 0; i < tamanho; ++i) {
                const int c = inicio + i;
                const int esperado = c >= 'a' && c <= 'z' ? c - 32 : c;
                if (texto[i].unicode() != esperado) QFAIL(qPrintable(QStringLiteral("U+%1").arg(c, 4, 16)));
            }
        }
    }

    void blankTermChangesNothing() {
        TForm2& f = Abrir();
        f.Memo1->setPlainText(QStringLiteral("ab ab"));
        f.APesquisa->setText(QStringLiteral("ab"));
        f.BitBtn5->click();
        f.BitBtn5->click();
        const QTextCursor antes = f.Memo1->textCursor();
        for (const QString& vazio : {QString(), QStringLiteral(" \t ")}) {
            FDialogs.Clear();
            f.APesquisa->setText(vazio);
            f.APesquisa->setFocus();
            f.BitBtn5->click();
            QCOMPARE(FDialogs.Messages(), std::vector<std::string>{"Type a word to search."});
            QCOMPARE(UltimaPosicao(f), 4);
            QCOMPARE(f.Memo1->textCursor().selectionStart(), antes.selectionStart());
            QCOMPARE(f.Memo1->textCursor().selectionEnd(), antes.selectionEnd());
            QCOMPARE(f.focusWidget(), static_cast<QWidget*>(f.APesquisa));
        }
    }

    void everyEntryPointSearches() {
        TForm2& f = Abrir();
        f.Memo1->setPlainText(QStringLiteral("ab ab ab ab ab"));
        f.APesquisa->setText(QStringLiteral("ab"));
        FDialogs.Clear();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        const auto inicio = [&] { return f.Memo1->textCursor().selectionStart(); };

        f.APesquisa->setFocus();
        QTest::keyClick(f.APesquisa, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(inicio(), 0);
        QCOMPARE(f.APesquisa->text(), QStringLiteral("ab"));

        f.BitBtn5->click();
        QCOMPARE(inicio(), 3);

        // F3 with the focus in the editor, with modifiers: the editor does
        // not see the key, so its text stays.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.Memo1));
        QTest::keyClick(f.Memo1, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(inicio(), 6);
        QTest::keyClick(f.Memo1, Qt::Key_F3, Qt::ControlModifier);
        QCOMPARE(inicio(), 9);

        // F3 from a button, and Enter in the search box once more.
        QTest::keyClick(f.BitBtn6, Qt::Key_F3);
        QCOMPARE(inicio(), 12);
        QTest::keyClick(f.APesquisa, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(inicio(), 0);

        QVERIFY(FDialogs.Calls.empty());
        QCOMPARE(TextoDoEditor(f), QStringLiteral("ab ab ab ab ab"));
        QCOMPARE(Estado(f), 1);  // from setPlainText only
    }

    void hitIsScrolledIntoView() {
        WriteContentFile(Conteudo(), "x", "pw");
        TForm2& f = Abrir();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QStringList linhas;
        for (int i = 0; i < 3000; ++i) linhas << QStringLiteral("line %1").arg(i);
        linhas << QStringLiteral("the needle");
        f.Memo1->setPlainText(linhas.join(QLatin1Char('\n')));
        QCOMPARE(f.Memo1->verticalScrollBar()->value(), 0);
        f.APesquisa->setText(QStringLiteral("needle"));
        f.BitBtn5->click();
        QVERIFY(f.Memo1->verticalScrollBar()->value() > 0);
        QVERIFY(f.Memo1->viewport()->rect().contains(f.Memo1->cursorRect()));
    }

    // ---- backup and restore ------------------------------------------------------------

    void backupAndRestoreRefuseUnsavedChanges() {
        TForm2& f = Abrir();
        Digitar(f, QStringLiteral("x"));
        for (QPushButton* botao : {f.BitBtn6, f.BitBtn7}) {
            FDialogs.Clear();
            botao->click();
            QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ShowMessage"});
            QCOMPARE(FDialogs.Messages(), std::vector<std::string>{"Save the file first!"});
        }
    }

    void backupChecksThePasswordAndWritesTheFile() {
        WriteContentFile(Conteudo(), "secret text", "pw");
        TForm2& f = Abrir();
        const std::string backup = FScratch->File("copy.bak");

        // Wrong (or cancelled) password: the refusal and no file dialog.
        for (const char* errada : {"PW", ""}) {
            FDialogs.Clear();
            FDialogs.Passwords.push_back(errada);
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
        const QString statusAntes = Status(f);
        f.BitBtn6->click();
        QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"PasswordBox", "SaveFileDialog", "ShowMessage"}));
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSalvoComSucesso});
        QCOMPARE(ReadContentFile(backup, "pw"), std::string("secret text\r\n"));
        QCOMPARE(Estado(f), 0);
        QCOMPARE(Status(f), statusAntes);
    }

    void restoreOfAnOlderBackupIsSavedUnderTheCurrentPassword() {
        WriteContentFile(Conteudo(), "current", "new password");
        const std::string backup = FScratch->File("old.bak");
        WriteContentFile(backup, "from the backup\r\nline 2", "old password");
        TForm2& f = Abrir("new password");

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
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kAvisoDeSenha});
        QCOMPARE(TextoDoEditor(f), QStringLiteral("from the backup\nline 2\n"));
        QCOMPARE(Status(f), QString::fromUtf8(kMudou));
        QCOMPARE(Estado(f), 1);
        QCOMPARE(ReadContentFile(Conteudo(), "new password"), std::string("current\r\n"));  // untouched so far

        f.BitBtn3->click();
        QCOMPARE(ReadContentFile(Conteudo(), "new password"), std::string("from the backup\r\nline 2\r\n"));
        QCOMPARE(Estado(f), 0);
    }

    void restoreUnderAWrongPasswordLeavesTheContentFile() {
        WriteContentFile(Conteudo(), "current", "pw");
        const std::string antes = ReadFileBytes(Conteudo());
        const std::string backup = FScratch->File("b.bak");
        WriteContentFile(backup, "backed up text that is long enough", "pw");
        TForm2& f = Abrir();

        FDialogs.Answers.push_back(kestrin::mrYes);
        FDialogs.Passwords = {"pw", "not the password"};
        FDialogs.Files.push_back(backup);
        f.BitBtn7->click();
        QCOMPARE(FDialogs.Messages().back(), std::string(kAvisoDeSenha));
        QVERIFY(TextoDoEditor(f) != QStringLiteral("current\n"));
        QVERIFY(!TextoDoEditor(f).contains(QStringLiteral("backed up")));

        FDialogs.Clear();
        FDialogs.Answers.push_back(kestrin::mrNo);
        f.close();
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"MessageBox"});
        QVERIFY(!f.isVisible());
        QCOMPARE(ReadFileBytes(Conteudo()), antes);
    }

    void restoreThatStopsEarlyOrLoadsNothing() {
        WriteContentFile(Conteudo(), "current", "pw");
        TForm2& f = Abrir();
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
        QCOMPARE(FDialogs.Kinds(), (std::vector<std::string>{"MessageDlg", "PasswordBox", "PasswordBox",
                                                              "OpenFileDialog"}));

        // Empty password for the file: the codec's message, then the hint.
        FDialogs.Clear();
        FDialogs.Answers.push_back(kestrin::mrYes);
        FDialogs.Passwords = {"pw", ""};
        FDialogs.Files.push_back(backup);
        f.BitBtn7->click();
        QCOMPARE(FDialogs.Messages(),
                 (std::vector<std::string>{"Digite a senha para decriptar!", kAvisoDeSenha}));

        // A file name that does not exist: only the hint.
        FDialogs.Clear();
        FDialogs.Answers.push_back(kestrin::mrYes);
        FDialogs.Passwords = {"pw", "pw"};
        FDialogs.Files.push_back(FScratch->File("missing.bak"));
        f.BitBtn7->click();
        QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kAvisoDeSenha});

        QCOMPARE(TextoDoEditor(f), QStringLiteral("current\n"));
        QCOMPARE(Estado(f), 0);
        QCOMPARE(Status(f), QStringLiteral("Ready!"));

        // None of them restored anything: the next save keeps no copy.
        Digitar(f, QStringLiteral("x"));
        f.BitBtn3->click();
        QCOMPARE(ReadContentFile(Conteudo(), "pw"), std::string("current\r\nx\r\n"));
        QVERIFY(!std::filesystem::exists(Conteudo() + ".before-restore"));
    }

    // A plain text file restored by mistake and saved on closing: the content
    // file it replaced is kept beside it, with its bytes and permissions, and
    // restoring that copy under the current password brings the text back.
    void restoreOfTheWrongFileCanBeUndoneFromTheKeptCopy() {
        const std::string guardado = Conteudo() + ".before-restore";
        WriteContentFile(Conteudo(), "bank: 1234\r\nmail: secret", "pw");
        ::chmod(Conteudo().c_str(), 0640);
        const std::string original = ReadFileBytes(Conteudo());
        WriteFileBytes(guardado, "an older kept copy");
        const std::string texto = FScratch->File("notes.txt");
        WriteFileBytes(texto, "a plain text file, not a backup\n");

        const auto restaurar = [&](TForm2& f, const std::string& arquivo, const std::string& senha) {
            FDialogs.Clear();
            FDialogs.Answers.push_back(kestrin::mrYes);
            FDialogs.Passwords = {"pw", senha};
            FDialogs.Files.push_back(arquivo);
            f.BitBtn7->click();
            QCOMPARE(FDialogs.Messages().back(), std::string(kAvisoDeSenha));
            QCOMPARE(Estado(f), 1);
        };
        {
            TForm2& f = Abrir();
            restaurar(f, texto, "any");
            QCOMPARE(ReadFileBytes(guardado), std::string("an older kept copy"));  // not yet
            FDialogs.Clear();
            FDialogs.Answers.push_back(kestrin::mrYes);
            f.close();
            QVERIFY(!f.isVisible());
            QCOMPARE(FDialogs.Messages(), std::vector<std::string>{kSalvoComSucesso});
        }
        QVERIFY(ReadFileBytes(Conteudo()) != original);
        QCOMPARE(ReadFileBytes(guardado), original);
        struct stat st {};
        QCOMPARE(::stat(guardado.c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0640u);

        TForm2& f = Abrir();
        restaurar(f, guardado, "pw");
        QCOMPARE(TextoDoEditor(f), QStringLiteral("bank: 1234\nmail: secret\n"));
        const std::string lixo = ReadFileBytes(Conteudo());
        f.BitBtn3->click();
        QCOMPARE(ReadContentFile(Conteudo(), "pw"), std::string("bank: 1234\r\nmail: secret\r\n"));
        QCOMPARE(ReadFileBytes(guardado), lixo);  // the first write after this restore

        // Saves with no restore between them leave the kept copy alone.
        Digitar(f, QStringLiteral("x"));
        f.BitBtn3->click();
        QCOMPARE(ReadFileBytes(guardado), lixo);
    }

    // No copy, no replacement: when the kept copy cannot be written, the save
    // fails with the error box and the content file stays as it was.
    void aKeptCopyThatCannotBeWrittenStopsTheSave() {
        const std::string guardado = Conteudo() + ".before-restore";
        WriteContentFile(Conteudo(), "current", "pw");
        const std::string antes = ReadFileBytes(Conteudo());
        std::filesystem::create_directory(guardado);  // a folder in its place
        const std::string backup = FScratch->File("b.bak");
        WriteContentFile(backup, "from the backup", "pw");
        TForm2& f = Abrir();
        FDialogs.Answers.push_back(kestrin::mrYes);
        FDialogs.Passwords = {"pw", "pw"};
        FDialogs.Files.push_back(backup);
        f.BitBtn7->click();

        FDialogs.Clear();
        f.BitBtn3->click();
        QCOMPARE(FDialogs.Kinds(), std::vector<std::string>{"ErrorBox"});
        QVERIFY(QString::fromStdString(FDialogs.Calls[0].Text)
                    .startsWith(QString::fromStdString("Unable to create file \"" + guardado + "\": ")));
        QCOMPARE(ReadFileBytes(Conteudo()), antes);
        QCOMPARE(Estado(f), 1);
        QCOMPARE(Status(f), QString::fromUtf8(kMudou));
    }

    // The real save dialog, driven as a user would: an existing file is not
    // replaced before the dialog's own question; No returns to the dialog
    // and leaves the file, Yes replaces it.
    void backupOntoAnExistingFileAsksFirst() {
        WriteContentFile(Conteudo(), "secret text", "pw");
        TForm2& f = Abrir();
        const std::string backup = FScratch->File("existing.txt");
        WriteFileBytes(backup, "someone's other file");
        kestrin::ui::SetDialogs(nullptr);  // the Qt dialogs

        for (const bool substituir : {false, true}) {
            QStringList visto;
            int passo = 0;
            int parado = 0;  // ticks without a step
            QTimer condutor;
            QObject::connect(&condutor, &QTimer::timeout, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                auto* senha = qobject_cast<QInputDialog*>(modal);
                auto* dialogo = qobject_cast<QFileDialog*>(modal);
                auto* caixa = qobject_cast<QMessageBox*>(modal);
                if (passo == 0 && senha != nullptr) {
                    ++passo;
                    senha->setTextValue(QStringLiteral("pw"));
                    QTimer::singleShot(0, senha, &QDialog::accept);
                } else if (passo == 1 && dialogo != nullptr) {
                    ++passo;
                    // The name typed into the dialog's file name box.
                    if (auto* nome = dialogo->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                        nome->setText(QString::fromStdString(backup));
                    QTimer::singleShot(0, dialogo, &QDialog::accept);
                } else if (passo == 2 && caixa != nullptr) {
                    ++passo;
                    visto << caixa->text();
                    if (QAbstractButton* botao = caixa->button(substituir ? QMessageBox::Yes : QMessageBox::No))
                        QTimer::singleShot(0, botao, &QAbstractButton::click);
                    else
                        QTimer::singleShot(0, caixa, &QDialog::accept);  // not the question
                } else if (passo == 3 && !substituir && dialogo != nullptr) {
                    ++passo;
                    visto << QStringLiteral("back in the dialog");
                    QTimer::singleShot(0, dialogo, &QDialog::reject);
                } else if (passo == 3 && substituir && caixa != nullptr) {
                    ++passo;
                    visto << caixa->text();
                    QTimer::singleShot(0, caixa, &QDialog::accept);
                } else if (auto* outro = qobject_cast<QDialog*>(modal); outro != nullptr && ++parado > 250) {
                    parado = 0;
                    visto << QStringLiteral("unexpected ") + QString::fromLatin1(outro->metaObject()->className());
                    QTimer::singleShot(0, outro, &QDialog::reject);  // a test that fails must not hang
                }
            });
            condutor.start(20);
            f.BitBtn6->click();
            condutor.stop();

            QCOMPARE(visto.value(0), QStringLiteral("existing.txt already exists.\nDo you want to replace it?"));
            if (substituir) {
                QCOMPARE(visto.value(1), QStringLiteral("Arquivo encriptado e salvo com sucesso!"));
                QCOMPARE(ReadContentFile(backup, "pw"), std::string("secret text\r\n"));
            } else {
                QCOMPARE(visto.value(1), QStringLiteral("back in the dialog"));
                QCOMPARE(ReadFileBytes(backup), std::string("someone's other file"));
            }
        }
    }
};

}  // namespace kestrin::test

QTEST_MAIN(kestrin::test::TestEditorWindow)
#include "editor_window_test.moc"
