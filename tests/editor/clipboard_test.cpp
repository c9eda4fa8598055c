// What the editor window copies: marked for clipboard history and sync,
// cleared after its time, at the lock and at the end, and only while the
// clipboard still holds it. Offscreen, the clipboard is the process's own;
// text set on it from the test stands for another program's.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <QTextCursor>

#include <chrono>
#include <filesystem>
#include <memory>

#include "editor/unit2.h"
#include "platform/desktop.h"
#include "tests/support/fake_memo.h"
#include "tests/support/window_test_scene.h"
#include "ui/clipboard_guard.h"

namespace kestrin::test {

namespace {

using namespace std::chrono_literals;

const QString kClipboardStatus = QStringLiteral("Clipboard will be cleared in 30 s");

QClipboard* Clipboard() { return QGuiApplication::clipboard(); }

// Where the copy comes from and how.
enum TSource { kEditorCopy, kEditorCut, kSearchBoxCopy, kSearchBoxCut };

}  // namespace

class TestClipboard : public QObject, WindowTestScene {
    Q_OBJECT

private:
    std::unique_ptr<TForm2> FForm;

    // The window open on the document "alpha beta", "beta" selected in the
    // editor and in the search box (which holds "gamma beta").
    TForm2& OpenWithSelection() {
        const std::string folder = FScratch->File("lumetrica/kestrin");
        std::filesystem::create_directories(folder);
        WriteContentFile(folder + "/contend.dat", "alpha beta", "pw");
        FForm = std::make_unique<TForm2>();
        FForm->SenhaAtual = "pw";
        FForm->show();
        QApplication::setActiveWindow(FForm.get());
        if (!QTest::qWaitFor([&] { return FForm->Memo1->toPlainText().startsWith("alpha"); }, 10000))
            qWarning("the document did not load");
        QTextCursor cursor = FForm->Memo1->textCursor();
        cursor.setPosition(6);
        cursor.setPosition(10, QTextCursor::KeepAnchor);
        FForm->Memo1->setTextCursor(cursor);
        FForm->APesquisa->setText(QStringLiteral("gamma beta"));
        FForm->APesquisa->setSelection(6, 4);
        return *FForm;
    }

    static void Copy(TForm2& f, TSource source) {
        QWidget* control = source == kEditorCopy || source == kEditorCut ? static_cast<QWidget*>(f.Memo1)
                                                                         : static_cast<QWidget*>(f.APesquisa);
        control->setFocus();
        const bool cut = source == kEditorCut || source == kSearchBoxCut;
        QTest::keySequence(control, cut ? QKeySequence::Cut : QKeySequence::Copy);
    }

    static bool ClipboardEmpty() {
        const QMimeData* data = Clipboard()->mimeData();
        return data == nullptr || data->formats().isEmpty();
    }

private slots:
    void init() {
        StartWindowTest();
        Clipboard()->clear();
    }

    void cleanup() {
        FForm.reset();
        Clipboard()->clear();
        EndWindowTest();
    }

    void whatIsCopiedIsMarkedAndClearedAfterItsTime_data() {
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("editorAfter");
        QTest::addColumn<QString>("searchBoxAfter");
        // (Loading gives the document's last line its break.)
        QTest::newRow("editor, copy") << int(kEditorCopy) << "alpha beta\n"
                                      << "gamma beta";
        QTest::newRow("editor, cut") << int(kEditorCut) << "alpha \n"
                                     << "gamma beta";
        QTest::newRow("search box, copy") << int(kSearchBoxCopy) << "alpha beta\n"
                                          << "gamma beta";
        QTest::newRow("search box, cut") << int(kSearchBoxCut) << "alpha beta\n"
                                         << "gamma ";
    }

    void whatIsCopiedIsMarkedAndClearedAfterItsTime() {
        QFETCH(int, source);
        QFETCH(QString, editorAfter);
        QFETCH(QString, searchBoxAfter);
        TForm2& f = OpenWithSelection();
        f.ClipboardGuard().SetClearDelay(300ms);
        Copy(f, TSource(source));

        QCOMPARE(Clipboard()->text(), QStringLiteral("beta"));
        const QMimeData* data = Clipboard()->mimeData();
        QVERIFY(data != nullptr);
        const auto marks = platform::SecretClipboardMarks();
        QVERIFY(!marks.empty());
        for (const platform::TClipboardMark& mark : marks) {
            const QString type = mark.SystemFormat ? QStringLiteral("application/x-qt-windows-mime;value=\"%1\"")
                                                         .arg(QString::fromStdString(mark.Format))
                                                   : QString::fromStdString(mark.Format);
            QVERIFY2(data->hasFormat(type), qPrintable(type));
            QCOMPARE(data->data(type), QByteArray::fromStdString(mark.Data));
        }
        QCOMPARE(f.StatusBar1->currentMessage(), kClipboardStatus);
        QCOMPARE(f.Memo1->toPlainText(), editorAfter);
        QCOMPARE(f.APesquisa->text(), searchBoxAfter);

        QTRY_VERIFY_WITH_TIMEOUT(ClipboardEmpty(), 10000);
        QVERIFY(!f.ClipboardGuard().HoldsOurs(QClipboard::Clipboard));
    }

    // Another program's text on the clipboard since: neither the time, nor
    // the lock, nor the end of the program takes it away.
    void anotherProgramsTextStays() {
        TForm2& f = OpenWithSelection();
        f.ClipboardGuard().SetClearDelay(100ms);
        Copy(f, kEditorCopy);
        QCOMPARE(Clipboard()->text(), QStringLiteral("beta"));
        Clipboard()->setText(QStringLiteral("another program's text"));
        QTest::qWait(400);  // past the delay
        QCOMPARE(Clipboard()->text(), QStringLiteral("another program's text"));
        f.ClipboardGuard().ClearIfOurs();
        QCOMPARE(Clipboard()->text(), QStringLiteral("another program's text"));
        FForm.reset();
        QCOMPARE(Clipboard()->text(), QStringLiteral("another program's text"));
    }

    // The lock's call and the end of the program clear at once what is still
    // ours, long before its time.
    void theLockAndTheEndClearAtOnce() {
        TForm2& f = OpenWithSelection();
        Copy(f, kSearchBoxCopy);
        QVERIFY(f.ClipboardGuard().HoldsOurs(QClipboard::Clipboard));
        f.ClipboardGuard().ClearIfOurs();
        QVERIFY(ClipboardEmpty());

        Copy(f, kEditorCopy);
        QCOMPARE(Clipboard()->text(), QStringLiteral("beta"));
        FForm.reset();
        QVERIFY(ClipboardEmpty());
    }

    // A masked box gives nothing to the clipboard (as Qt's own copy), and a
    // copy without a selection leaves the clipboard alone.
    void nothingIsCopiedFromAMaskedBoxOrWithoutASelection() {
        TForm2& f = OpenWithSelection();
        Clipboard()->setText(QStringLiteral("before"));
        f.APesquisa->setEchoMode(QLineEdit::Password);
        Copy(f, kSearchBoxCopy);
        QCOMPARE(Clipboard()->text(), QStringLiteral("before"));
        f.APesquisa->setEchoMode(QLineEdit::Normal);
        f.Memo1->moveCursor(QTextCursor::End);
        Copy(f, kEditorCopy);
        QCOMPARE(Clipboard()->text(), QStringLiteral("before"));
    }
};

}  // namespace kestrin::test

QTEST_MAIN(kestrin::test::TestClipboard)
#include "clipboard_test.moc"
