// Both windows on the screen this run was started with (ctest runs it on
// offscreen screens of several sizes and scales, most of them with less room
// than the editor's layout): a window with room is exactly as laid out; one
// without opens inside the available area at the largest size that fits,
// with every control inside it, and can be resized without a control leaving
// the window or covering another.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTest>

#include <memory>

#include "editor/unit2.h"
#include "login/unit1.h"
#include "tests/support/scratch_dir.h"

namespace kestrin::test {

namespace {

const QSize kEditorLayout(1280, 720);
const QSize kLoginLayout(430, 212);

QList<QWidget*> Controls(QWidget& window) {
    QList<QWidget*> controls;
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isWindow() && w->isVisibleTo(&window)) controls << w;
    return controls;
}

// Every control inside the client area and so inside the screen's available
// area; no control covers another that it does not cover in the layout.
void CheckControlsInside(QWidget& window, const QWidget& laidOut) {
    const auto layout = [&](const QWidget* w) { return laidOut.findChild<QWidget*>(w->objectName())->geometry(); };
    const QRect area = window.screen()->availableGeometry();
    const QRect client(QPoint(0, 0), window.size());
    const QList<QWidget*> controls = Controls(window);
    for (QWidget* w : controls) {
        const QString where =
            QStringLiteral("%1 at %2x%3").arg(w->objectName()).arg(window.width()).arg(window.height());
        QVERIFY2(client.contains(w->geometry()), qPrintable(where + " lies outside its window"));
        QVERIFY2(area.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size())),
                 qPrintable(where + " lies outside the screen's available area"));
        for (QWidget* other : controls)
            QVERIFY2(other == w || !w->geometry().intersects(other->geometry()) || layout(w).intersects(layout(other)),
                     qPrintable(where + " covers " + other->objectName()));
    }
}

// The client area a window can have with its frame inside the available area.
QSize Room(const QWidget& window) {
    return window.screen()->availableGeometry().size() - (window.frameGeometry().size() - window.size());
}

bool Fits(const QSize& size, const QSize& room) {
    return size.width() <= room.width() && size.height() <= room.height();
}

}  // namespace

class TestScreenFit : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScratchDir> FScratch;
    std::unique_ptr<ScopedEnv> FLocalAppData;

private slots:
    void init() {
        FScratch = std::make_unique<ScratchDir>();
        FLocalAppData = std::make_unique<ScopedEnv>("LOCALAPPDATA", FScratch->Path());
    }
    void cleanup() {
        FLocalAppData.reset();
        FScratch.reset();
    }

    void editorFitsTheScreen() {
        const TForm2 laidOut;  // never shown: the layout as it stands
        TForm2 editor;
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QCoreApplication::processEvents();  // the check that follows the first paint
        const QRect area = editor.screen()->availableGeometry();
        const QSize room = Room(editor);
        qInfo("available %dx%d, editor %dx%d", area.width(), area.height(), editor.width(), editor.height());

        if (Fits(kEditorLayout, room)) {
            // Exactly as before: the fixed size, every control where the layout puts it.
            QCOMPARE(editor.size(), kEditorLayout);
            QCOMPARE(editor.minimumSize(), editor.maximumSize());
            for (QWidget* w : Controls(editor))
                QCOMPARE(w->geometry(), laidOut.findChild<QWidget*>(w->objectName())->geometry());
            QVERIFY(area.contains(editor.frameGeometry()));
            CheckControlsInside(editor, laidOut);
            return;
        }

        // The largest size that fits, resizable from there.
        QVERIFY(editor.minimumSize().width() < editor.maximumSize().width());
        QVERIFY(editor.minimumSize().height() < editor.maximumSize().height());
        QCOMPARE(editor.maximumSize(), kEditorLayout);
        if (!Fits(editor.minimumSize(), room)) {
            // Not even the smallest size fits: that one, its title bar in view.
            QCOMPARE(editor.size(), editor.minimumSize());
            QCOMPARE(editor.frameGeometry().topLeft(), area.topLeft());
            return;
        }
        QCOMPARE(editor.size(), kEditorLayout.boundedTo(room));
        QVERIFY(area.contains(editor.frameGeometry()));
        CheckControlsInside(editor, laidOut);

        // At every size the editor gives up the room, the buttons keep their
        // distance from the right edge, and back at the layout's size every
        // control is where the layout puts it.
        const QSize smallest = editor.minimumSize();
        for (const QSize size : {smallest, QSize(smallest.width() + 1, smallest.height() + 1),
                                 (smallest + editor.size()) / 2, editor.size(), kEditorLayout}) {
            editor.resize(size);
            QCOMPARE(editor.size(), size);
            const QSize lost = kEditorLayout - size;
            for (QWidget* w : Controls(editor)) {
                const QRect layout = laidOut.findChild<QWidget*>(w->objectName())->geometry();
                const QString where =
                    QStringLiteral("%1 at %2x%3").arg(w->objectName()).arg(size.width()).arg(size.height());
                if (w == editor.Memo1)
                    QCOMPARE(w->size(), layout.size() - lost);
                else if (layout.left() > laidOut.Memo1->geometry().right())
                    QVERIFY2(size.width() - w->geometry().right() == kEditorLayout.width() - layout.right(),
                             qPrintable(where + " left its place against the right edge"));
                if (w->geometry().intersects(editor.Memo1->geometry()) && w != editor.Memo1)
                    QFAIL(qPrintable(where + " covers the editor"));
            }
            const QRect client(QPoint(0, 0), editor.size());
            for (QWidget* w : Controls(editor)) QVERIFY(client.contains(w->geometry()));
            if (size == kEditorLayout)
                for (QWidget* w : Controls(editor))
                    QCOMPARE(w->geometry(), laidOut.findChild<QWidget*>(w->objectName())->geometry());
        }
    }

    void loginStaysInsideTheScreen() {
        const TForm1 laidOut;
        TForm1 login;
        login.show();
        QVERIFY(QTest::qWaitForWindowExposed(&login));
        const QRect area = login.screen()->availableGeometry();
        QVERIFY(area.contains(login.frameGeometry()));
        if (Fits(kLoginLayout, Room(login))) {
            QCOMPARE(login.size(), kLoginLayout);
            CheckControlsInside(login, laidOut);
        } else {
            QCOMPARE(login.size(), kLoginLayout.boundedTo(Room(login)));
        }
    }
};

}  // namespace kestrin::test

int main(int argc, char* argv[]) {
    using namespace kestrin::test;
    // Exact scale factors (1.25 stays 1.25), as the program itself asks for.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    TestScreenFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "screen_fit_test.moc"
