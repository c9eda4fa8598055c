// The icons and glyphs come from the resources linked into this executable,
// the same way they reach the program: each loads, has the size its window
// shows, and is a real drawing with transparency.
#include <QImage>
#include <QPixmap>
#include <QtTest>

#include "ui/icons.h"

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
QImage Rgba(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

class IconsTest : public QObject {
    Q_OBJECT

private slots:
    void applicationIconHasEverySize() {
        const QIcon icon = kestrin::ui::ApplicationIcon();
        QVERIFY(!icon.isNull());
        const QList<QSize> expected = {{16, 16},  {32, 32},   {48, 48},
                                       {64, 64}, {128, 128}, {256, 256}};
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

    void windowIconIs64() {
        const QIcon icon = kestrin::ui::WindowIcon();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(64, 64)});
        const QImage image = Rgba(icon.pixmap(QSize(64, 64)).toImage());
        QCOMPARE(image.size(), QSize(64, 64));
        QVERIFY(IsDrawingWithTransparency(image));
    }

    void glyph_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::newRow("check") << "check" << 24;
        QTest::newRow("zoom_in") << "zoom_in" << 24;
        QTest::newRow("zoom_out") << "zoom_out" << 24;
        QTest::newRow("search") << "search" << 24;
        QTest::newRow("save") << "save" << 32;
        QTest::newRow("exit") << "exit" << 32;
        QTest::newRow("restore") << "restore" << 32;
        QTest::newRow("backup") << "backup" << 48;
    }

    void glyph() {
        QFETCH(QString, name);
        QFETCH(int, size);
        const QIcon icon = kestrin::ui::Glyph(name.toLatin1().constData());
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(size, size)});
        // The file itself has that size too, so the icon is not scaled.
        const QImage file(QStringLiteral(":/glyphs/%1.png").arg(name));
        QCOMPARE(file.size(), QSize(size, size));
        const QImage shown = Rgba(icon.pixmap(QSize(size, size)).toImage());
        QVERIFY(shown == Rgba(file));
        QVERIFY(IsDrawingWithTransparency(shown));
    }

    void unknownGlyphIsNull() {
        QVERIFY(kestrin::ui::Glyph("no_such_glyph").isNull());
        QVERIFY(kestrin::ui::Glyph("").isNull());
        QVERIFY(kestrin::ui::Glyph(nullptr).isNull());
    }
};

QTEST_MAIN(IconsTest)
#include "icons_test.moc"
