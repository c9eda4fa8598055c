// Decrypted bytes through the Qt editor adapter into a real QPlainTextEdit and
// back out as the plaintext a save writes: what the editor itself does to
// characters, which the in-memory test editor cannot show.
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

#include <string>

#include "editor/memo_adapter.h"
#include "storage/content_codec_testing.h"

namespace kestrin::test {

namespace {

QByteArray Bytes(std::initializer_list<unsigned> values) {
    QByteArray bytes;
    for (const unsigned v : values) bytes.append(static_cast<char>(v));
    return bytes;
}

// The document's lines joined by "\n", every character as the document holds it.
QString Lines(const QPlainTextEdit& editor) {
    QStringList lines;
    for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) lines << block.text();
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

class TestMemoAdapter : public QObject {
    Q_OBJECT

private slots:
    void loadsAndSaves_data() {
        QTest::addColumn<QByteArray>("plaintext");  // decrypted bytes, as the file gives them
        QTest::addColumn<QString>("shown");         // the editor's lines joined by "\n"
        QTest::addColumn<QByteArray>("saved");      // the plaintext the next save writes

        // One byte-order mark is removed; a U+FEFF after it is text, shown and saved.
        QTest::newRow("UTF-8 mark, then U+FEFF")
            << Bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 'a'}) << QStringLiteral("\uFEFFa")
            << Bytes({0xEF, 0xBB, 0xBF, 'a', '\r', '\n'});
        QTest::newRow("UTF-16 LE mark, then U+FEFF")
            << Bytes({0xFF, 0xFE, 0xFF, 0xFE, 'a', 0}) << QStringLiteral("\uFEFFa")
            << Bytes({0xEF, 0xBB, 0xBF, 'a', '\r', '\n'});
        QTest::newRow("UTF-16 BE mark, then U+FEFF")
            << Bytes({0xFE, 0xFF, 0xFE, 0xFF, 0, 'a'}) << QStringLiteral("\uFEFFa")
            << Bytes({0xEF, 0xBB, 0xBF, 'a', '\r', '\n'});
        QTest::newRow("UTF-8 mark, then two U+FEFF")
            << Bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 'a', '\r', '\n'})
            << QStringLiteral("\uFEFF\uFEFFa\n") << Bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 'a', '\r', '\n'});
        QTest::newRow("the mark alone is removed")
            << Bytes({0xEF, 0xBB, 0xBF, 'a'}) << QStringLiteral("a") << Bytes({'a', '\r', '\n'});
        QTest::newRow("U+FEFF inside a line") << Bytes({'a', 0xEF, 0xBB, 0xBF, 'b'}) << QStringLiteral("a\uFEFFb")
                                              << Bytes({'a', 0xEF, 0xBB, 0xBF, 'b', '\r', '\n'});

        // Characters that the editor's document takes as its own line breaks
        // (a known limit): each becomes a line break, and a save writes CR LF
        // there; every character around them is kept.
        QTest::newRow("U+2029") << Bytes({'a', 0xE2, 0x80, 0xA9, 0xC3, 0xA9}) << QStringLiteral("a\né")
                                << Bytes({'a', '\r', '\n', 0xC3, 0xA9, '\r', '\n'});
        QTest::newRow("U+FDD0") << Bytes({'a', 0xEF, 0xB7, 0x90, 'b'}) << QStringLiteral("a\nb")
                                << Bytes({'a', '\r', '\n', 'b', '\r', '\n'});
        QTest::newRow("U+FDD1") << Bytes({0xF0, 0x9F, 0x98, 0x80, 0xEF, 0xB7, 0x91, 'b'}) << QStringLiteral("😀\nb")
                                << Bytes({0xF0, 0x9F, 0x98, 0x80, '\r', '\n', 'b', '\r', '\n'});
        QTest::newRow("CR in an overlong form")
            << Bytes({'a', 0xC0, 0x8D, 'b'}) << QStringLiteral("a\nb") << Bytes({'a', '\r', '\n', 'b', '\r', '\n'});
        // The editor reads that CR and the line break after it as one break.
        QTest::newRow("overlong CR before a line break")
            << Bytes({'a', 0xC0, 0x8D, '\r', '\n', 'b'}) << QStringLiteral("a\nb")
            << Bytes({'a', '\r', '\n', 'b', '\r', '\n'});
        QTest::newRow("all of them, one after another")
            << Bytes({'x', 0xE2, 0x80, 0xA9, 0xEF, 0xB7, 0x90, 0xEF, 0xB7, 0x91, 0xC0, 0x8D, 'y', '\r', '\n'})
            << QStringLiteral("x\n\n\n\ny\n")
            << Bytes({'x', '\r', '\n', '\r', '\n', '\r', '\n', '\r', '\n', 'y', '\r', '\n'});
        // U+2028 stays a character of its line.
        QTest::newRow("U+2028 is kept") << Bytes({'a', 0xE2, 0x80, 0xA8, 'b'}) << QStringLiteral("a\u2028b")
                                        << Bytes({'a', 0xE2, 0x80, 0xA8, 'b', '\r', '\n'});
    }

    void loadsAndSaves() {
        QFETCH(QByteArray, plaintext);
        QFETCH(QString, shown);
        QFETCH(QByteArray, saved);
        QPlainTextEdit editor;
        editor.setPlainText(QStringLiteral("\n"));
        int changes = 0;
        kestrin::ui::TMemoAdapter memo(editor, [&] { ++changes; });

        kestrin::LoadText(memo, reinterpret_cast<const unsigned char*>(plaintext.constData()),
                          static_cast<std::size_t>(plaintext.size()));
        QCOMPARE(Lines(editor), shown);
        QCOMPARE(changes, 1);
        QCOMPARE(QByteArray::fromStdString(kestrin::SerialiseText(memo)), saved);
    }
};

}  // namespace kestrin::test

QTEST_MAIN(kestrin::test::TestMemoAdapter)
#include "memo_adapter_test.moc"
