// Both windows under a light and a dark palette, at the screen scale this run
// was started with (QT_SCALE_FACTOR; ctest runs it at 1, 1.5 and 2): every
// control stays readable, inside its window, and named for screen readers.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <cmath>
#include <memory>
#include <utility>

#include "editor/unit2.h"
#include "login/unit1.h"
#include "tests/support/scratch_dir.h"

namespace kestrin::test {

namespace {

// WCAG relative luminance and contrast ratio.
double Luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette DarkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ToolTipText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9a, 0x9a, 0x9a));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9a, 0x9a, 0x9a));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9a, 0x9a, 0x9a));
    return p;
}

// Every control of the window: readable text on its background under the
// palette in force, fully inside the window, and with an accessible name.
void CheckWindow(QWidget& window) {
    const QRect client(QPoint(0, 0), window.size());
    for (QWidget* w : window.findChildren<QWidget*>()) {
        const bool control = qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QAbstractButton*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
                             qobject_cast<QStatusBar*>(w);
        if (!control || !w->isVisibleTo(&window) || w->parentWidget() != &window) continue;
        const QString name = w->objectName().isEmpty() ? w->accessibleName() : w->objectName();

        QVERIFY2(client.contains(w->geometry()), qPrintable(name + " lies outside its window"));
        if (w->focusPolicy() != Qt::NoFocus || qobject_cast<QLabel*>(w))
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(name + " has no accessible name"));

        // Disabled controls are drawn greyed out on purpose, as everywhere.
        if (!w->isEnabled()) continue;
        const QColor text = w->palette().color(QPalette::Active, w->foregroundRole());
        const QColor background = w->palette().color(QPalette::Active, w->backgroundRole());
        QVERIFY2(Contrast(text, background) >= 4.5,
                 qPrintable(QStringLiteral("%1 (%2): contrast %3 of %4 on %5")
                                .arg(name, QString::fromLatin1(w->metaObject()->className()))
                                .arg(Contrast(text, background))
                                .arg(text.name(), background.name())));
    }
}

}  // namespace

class TestAppearance : public QObject {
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
        QApplication::setPalette(QPalette());
        FLocalAppData.reset();
        FScratch.reset();
    }

    void windowsAreReadableAndInside_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light palette") << false;
        QTest::newRow("dark palette") << true;
    }
    void windowsAreReadableAndInside() {
        QFETCH(bool, dark);
        QApplication::setPalette(dark ? DarkPalette() : QApplication::style()->standardPalette());

        TForm1 login;
        login.show();
        QVERIFY(QTest::qWaitForWindowExposed(&login));
        CheckWindow(login);

        TForm2 editor;
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        CheckWindow(editor);
        for (auto* button : editor.findChildren<QAbstractButton*>())
            if (button->text().isEmpty())
                QVERIFY2(!button->toolTip().isEmpty(), qPrintable(button->objectName() + " has no tooltip"));
    }

    // The layouts name their images by resource path, which nothing checks
    // while building, and the resources reach the windows only if their
    // code registers them: each button and window shows its own image.
    void buttonsAndWindowsShowTheirGlyphs() {
        TForm1 login;
        TForm2 editor;
        const std::pair<QWidget*, QString> images[] = {
            {&login, "icons/window"},           {&editor, "icons/window"},           {login.BitBtn1, "glyphs/check"},
            {editor.BitBtn1, "glyphs/zoom_in"}, {editor.BitBtn2, "glyphs/zoom_out"}, {editor.BitBtn3, "glyphs/save"},
            {editor.BitBtn4, "glyphs/exit"},    {editor.BitBtn5, "glyphs/search"},   {editor.BitBtn6, "glyphs/backup"},
            {editor.BitBtn7, "glyphs/restore"}, {editor.BitBtn8, "glyphs/password"},
        };
        for (const auto& [widget, name] : images) {
            const QImage expected(QStringLiteral(":/%1.png").arg(name));
            QVERIFY2(!expected.isNull(), qPrintable(name));
            auto* button = qobject_cast<QAbstractButton*>(widget);
            const QIcon shown = button != nullptr ? button->icon() : widget->windowIcon();
            // At the image's own size and one device pixel per pixel: no scaling.
            const QImage image = shown.pixmap(expected.size(), 1.0).toImage();
            QVERIFY2(image.convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
                         expected.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                     qPrintable(name));
        }
    }

    // Layouts are in pixels at 96 dpi; the screen's scale enlarges windows,
    // controls and fonts alike, so the picture is the same at every scale.
    void windowsScaleWithTheScreen() {
        const qreal scale =
            qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0;
        TForm1 login;
        login.show();
        QVERIFY(QTest::qWaitForWindowExposed(&login));
        QCOMPARE(login.devicePixelRatioF(), scale);
        QCOMPARE(login.grab().size(), QSize(qRound(430 * scale), qRound(212 * scale)));

        TForm2 editor;
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QCOMPARE(editor.grab().size(), QSize(qRound(1280 * scale), qRound(720 * scale)));
    }
};

}  // namespace kestrin::test

int main(int argc, char* argv[]) {
    using namespace kestrin::test;
    // Exact scale factors (1.5 stays 1.5), as the program itself asks for.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    TestAppearance test;
    return QTest::qExec(&test, argc, argv);
}

#include "appearance_test.moc"
