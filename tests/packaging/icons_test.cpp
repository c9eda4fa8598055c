// The icons and glyphs come from the resources linked into this executable,
// the same way they reach the program: each loads, has the size its window
// shows, and is a real drawing with transparency.
#include <QImage>
#include <QPixmap>
#include <QtTest>

#include "ui/icons.h"

namespace kestrin::test {

namespace {

// A drawing on a transparent background: some pixels show, some do not.
bool IsDrawingWithTransparency(const QImage& image) {
    bool opaque = false;
    bool transparent = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            opaque = opaque || alpha == 255;
            transparent = transparent || alpha == 0;
        }
    }
    return opaque && transparent;
}

// Pixmaps keep premultiplied colours, so images are compared in that form.
QImage Rgba(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

}  // namespace

class IconsTest : public QObject {
    Q_OBJECT

private slots:
    void applicationIconHasEverySize() {
        const QIcon icon = kestrin::ui::ApplicationIcon();
        QVERIFY(!icon.isNull());
        const QList<QSize> expected = {{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
        QCOMPARE(icon.availableSizes(), expected);
        for (const QSize& size : expected) {
            const QString path = QStringLiteral(":/icons/kestrin-%1.png").arg(size.width());
            const QImage file(path);
            QVERIFY2(!file.isNull(), qPrintable(path));
            QCOMPARE(file.size(), size);
            QVERIFY2(IsDrawingWithTransparency(Rgba(file)), qPrintable(path));
            // The icon hands out each size's own image, not a scaled copy of
            // another one (the small sizes are drawn for their pixel grid).
            const QImage shown = Rgba(icon.pixmap(size).toImage());
            QCOMPARE(shown.size(), size);
            QVERIFY2(shown == Rgba(file), qPrintable(path));
        }
    }

    // The windows' icon and the button glyphs, as the layouts name them:
    // each file has the size it is shown at (so nothing is scaled) and is a
    // drawing with transparency. That each window shows its own is the
    // appearance test's part.
    void layoutImage_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("size");
        QTest::newRow("window") << ":/icons/window.png" << 64;
        QTest::newRow("check") << ":/glyphs/check.png" << 24;
        QTest::newRow("zoom_in") << ":/glyphs/zoom_in.png" << 24;
        QTest::newRow("zoom_out") << ":/glyphs/zoom_out.png" << 24;
        QTest::newRow("search") << ":/glyphs/search.png" << 24;
        QTest::newRow("save") << ":/glyphs/save.png" << 32;
        QTest::newRow("exit") << ":/glyphs/exit.png" << 32;
        QTest::newRow("restore") << ":/glyphs/restore.png" << 32;
        QTest::newRow("backup") << ":/glyphs/backup.png" << 48;
        QTest::newRow("password") << ":/glyphs/password.png" << 32;
    }

    void layoutImage() {
        QFETCH(QString, path);
        QFETCH(int, size);
        kestrin::ui::RegisterResources();
        const QImage file(path);
        QVERIFY2(!file.isNull(), qPrintable(path));
        QCOMPARE(file.size(), QSize(size, size));
        QVERIFY(IsDrawingWithTransparency(Rgba(file)));
    }
};

}  // namespace kestrin::test

QTEST_MAIN(kestrin::test::IconsTest)
#include "icons_test.moc"
