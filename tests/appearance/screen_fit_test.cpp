// Both windows on the screen this run was started with (ctest runs it on
// offscreen screens and on real X displays of several sizes and scales, most
// of them with less room than the editor's layout): a window with room is
// exactly as laid out; one without opens inside the available area at the
// largest size that fits, with every control inside it, and can be resized
// without a control leaving the window or covering another. Every available
// area of at least 640 x 480 has room for the editor: its right-hand column
// gives way, first in its gaps, then in its buttons' heights, never in their
// glyphs.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <algorithm>
#include <memory>

#include "editor/unit2.h"
#include "login/unit1.h"
#include "tests/support/scratch_dir.h"

namespace kestrin::test {

namespace {

const QSize kEditorLayout(1280, 720);
const QSize kLoginLayout(430, 212);
// Every screen's available area at least this large has room for the editor.
const QSize kSmallestScreen(640, 480);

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

// On a real X display (KESTRIN_X11_AVAILABLE, set by run_in_xvfb.py, gives
// its available area in the server's pixels): the window as the X server has
// it, in the server's pixels, lies inside that area. There is no window
// manager, so the X window is the whole frame.
void CheckInsideTheRealScreen(const QWidget& window) {
    const QByteArray available = qgetenv("KESTRIN_X11_AVAILABLE");
    if (available.isEmpty()) return;
    const QList<QByteArray> parts = available.split(',');
    QCOMPARE(parts.size(), 4);
    const QRect area(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window.winId())});
    QVERIFY(xwininfo.waitForFinished(30000));
    const QString info = QString::fromUtf8(xwininfo.readAllStandardOutput());
    const auto value = [&](const char* name) {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(name))).match(info);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    const QRect onScreen(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
                         value("Height"));
    qInfo("%s on the X server: %d,%d %dx%d in %d,%d %dx%d", qPrintable(window.objectName()), onScreen.x(), onScreen.y(),
          onScreen.width(), onScreen.height(), area.x(), area.y(), area.width(), area.height());
    QVERIFY2(area.contains(onScreen), qPrintable(window.objectName() + " is not inside the real screen"));
}

// The right-hand column of the editor: the controls right of the editor and
// below its top, top down.
QList<QWidget*> Column(TForm2& editor) {
    QList<QWidget*> column;
    for (QWidget* w : Controls(editor))
        if (w->x() > editor.Memo1->geometry().right() && w->y() >= editor.Memo1->y()) column << w;
    std::sort(column.begin(), column.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return column;
}

// The column ends where the editor does; every button keeps room for its
// glyph; and a button is shorter than laid out only once no gap between the
// column's rows is wider than the smallest gap the layout has there (10).
void CheckColumn(TForm2& editor, const QWidget& laidOut) {
    const QList<QWidget*> column = Column(editor);
    const QString where = QStringLiteral(" at %1x%2").arg(editor.width()).arg(editor.height());
    int bottom = 0;
    for (QWidget* w : column) bottom = std::max(bottom, w->geometry().bottom());
    QVERIFY2(bottom == editor.Memo1->geometry().bottom(),
             qPrintable("the column does not end with the editor" + where));
    bool shortened = false;
    for (QWidget* w : column) {
        auto* button = qobject_cast<QPushButton*>(w);
        if (button == nullptr) continue;
        QStyleOptionButton option;
        option.initFrom(button);
        option.rect = button->rect();
        const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        QVERIFY2(
            contents.height() >= button->iconSize().height() && contents.height() >= button->fontMetrics().height(),
            qPrintable(button->objectName() + " has no room for its glyph" + where));
        QCOMPARE(button->width(), laidOut.findChild<QWidget*>(button->objectName())->width());
        shortened = shortened || button->height() < laidOut.findChild<QWidget*>(button->objectName())->height();
    }
    if (!shortened) return;
    int rowBottom = column.front()->geometry().bottom();
    for (QWidget* w : column) {
        if (w->y() > rowBottom)
            QVERIFY2(w->y() - rowBottom - 1 <= 10,
                     qPrintable("a button shrank before the gap above " + w->objectName() + " did" + where));
        rowBottom = std::max(rowBottom, w->geometry().bottom());
    }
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
            CheckInsideTheRealScreen(editor);
            return;
        }

        // The largest size that fits, resizable from there.
        QVERIFY(editor.minimumSize().width() < editor.maximumSize().width());
        QVERIFY(editor.minimumSize().height() < editor.maximumSize().height());
        QCOMPARE(editor.maximumSize(), kEditorLayout);
        if (!Fits(editor.minimumSize(), room)) {
            // Not even the smallest size fits, which only a screen smaller
            // than the smallest one may do: that size, its title bar in view.
            QVERIFY2(!Fits(kSmallestScreen, area.size()), "the editor does not fit a screen large enough for it");
            QCOMPARE(editor.size(), editor.minimumSize());
            QCOMPARE(editor.frameGeometry().topLeft(), area.topLeft());
            return;
        }
        QVERIFY(Fits(editor.size(), room));
        QVERIFY(room.width() - editor.width() <= 2 && room.height() - editor.height() <= 2);  // rounded pixels
        QVERIFY(area.contains(editor.frameGeometry()));
        CheckControlsInside(editor, laidOut);
        CheckColumn(editor, laidOut);
        CheckInsideTheRealScreen(editor);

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
            if (Fits(size, room)) CheckControlsInside(editor, laidOut);
            CheckColumn(editor, laidOut);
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
        CheckInsideTheRealScreen(login);
        if (Fits(kLoginLayout, Room(login))) {
            QCOMPARE(login.size(), kLoginLayout);
            CheckControlsInside(login, laidOut);
        } else {
            // The largest size that fits, but for the pixels a fractional scale rounds away.
            const QSize largest = kLoginLayout.boundedTo(Room(login));
            QVERIFY(Fits(login.size(), largest));
            QVERIFY(largest.width() - login.width() <= 2 && largest.height() - login.height() <= 2);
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
