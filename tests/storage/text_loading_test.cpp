// From decrypted bytes to the editor's text and back: byte-order marks, line
// breaks, the UTF-8 decoding rules, the unchanged-text comparison, and the
// UTF-16 to UTF-8 serialisation of lines.
#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <random>
#include <string>

#include "storage/content_codec_testing.h"
#include "tests/support/fake_memo.h"
#include "tests/support/text_kernel_param.h"

namespace kestrin::test {
namespace {

using test::FakeMemo;

// A string literal cannot easily hold a zero byte or raw high bytes next to hex digits, so bytes
// are built from integers.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int v : values) bytes += static_cast<char>(v);
    return bytes;
}

// A u"" literal cannot hold a lone surrogate, so units are given one by one.
std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

struct LoadCase {
    const char* What;
    std::string Bytes;
    std::u16string Text;
};

// Every loading test runs on each text kernel.
class TextLoading : public test::OnEachTextKernel {
protected:
    void Load(FakeMemo& memo, const std::string& bytes) {
        LoadText(memo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), Kernel());
    }

    // The memo starts with other text, so every load must replace it. Exactly one change event and
    // one replacement means the new text is set in a single step, even when it is empty.
    void ExpectLoads(const LoadCase& c) {
        FakeMemo memo(u"previous text");
        Load(memo, c.Bytes);
        EXPECT_EQ(memo.Text, c.Text) << c.What;
        EXPECT_EQ(memo.ChangeEvents, 1) << c.What;
        EXPECT_EQ(memo.Replacements, 1) << c.What;
    }
};

// The macro runs every TEST_P of the suite once for each text kernel.
KESTRIN_ON_EACH_TEXT_KERNEL(TextLoading);

TEST_P(TextLoading, Utf8DecodingRules) {
    // Among these cases, two- and three-byte overlongs decode, but a four-byte overlong and an
    // overlong zero do not. A zero byte ends the text. A bad sequence becomes one "?" and takes
    // with it only the continuation bytes after it. A lead with too few bytes left to judge is
    // dropped instead of becoming a "?".
    const LoadCase cases[] = {
        {"empty", "", u""},
        {"ascii", "abc", u"abc"},
        {"zero fill cut", Bytes({'a', 'b', 0, 0, 0}), u"ab"},
        {"zero byte in the middle", Bytes({'a', 0, 'b', '\r', '\n'}), u"a"},
        {"two-byte", Bytes({0xC3, 0xA9}), u"é"},
        {"three-byte", Bytes({0xE2, 0x82, 0xAC}), u"€"},
        {"four-byte", Bytes({0xF0, 0x9F, 0x98, 0x80}), u"😀"},
        {"lowest four-byte", Bytes({0xF0, 0x90, 0x80, 0x80}), u"\U00010000"},
        {"highest four-byte", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), u"\U0010FFFF"},
        {"edges of the surrogate range", Bytes({0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80}), u"\uD7FF\uE000"},
        {"overlong two-byte accepted", Bytes({0xC1, 0x81}), u"A"},
        {"overlong three-byte accepted", Bytes({0xE0, 0x81, 0x81}), u"A"},
        {"overlong zero ends the text", Bytes({'a', 0xC0, 0x80, 'b'}), u"a"},
        {"surrogate rejected", Bytes({0xED, 0xA0, 0x80, 'a'}), u"?a"},
        {"last surrogate rejected", Bytes({0xED, 0xBF, 0xBF, 'a'}), u"?a"},
        {"beyond 10FFFF rejected", Bytes({0xF4, 0x90, 0x80, 0x80, 'a'}), u"?a"},
        {"F5 lead rejected", Bytes({0xF5, 0x80, 0x80, 0x80, 'a'}), u"?a"},
        {"overlong four-byte rejected", Bytes({0xF0, 0x8F, 0xBF, 0xBF, 'a'}), u"?a"},
        {"F8 lead", Bytes({0xF8, 0x80, 0x80, 0x80, 'a'}), u"?a"},
        {"FF lead, no continuation", Bytes({0xFF, 'a', 'b', 'c'}), u"?abc"},
        {"stray continuations skip three", Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 'a', 'b', 'c'}), u"??abc"},
        {"two-byte cut short", Bytes({0xC3, 'A'}), u"?A"},
        {"three-byte cut short", Bytes({0xE2, 0x82, 'A', 'B'}), u"?AB"},
        {"two-byte lead skips only one", Bytes({0xC3, 0x41, 0xA9, 'x', 'y', 'z'}), u"?A?xyz"},
        {"three-byte lead skips only two", Bytes({0xED, 0xA0, 0x80, 0x80, 'a', 'b', 'c'}), u"??abc"},
        {"truncated three-byte tail dropped", Bytes({'a', 0xE2, 0x82}), u"a"},
        {"truncated two-byte tail dropped", Bytes({'a', 0xC3}), u"a"},
        {"truncated four-byte tail dropped", Bytes({'a', 0xF0, 0x9F, 0x98}), u"a"},
        {"continuation needs three more", Bytes({'a', 0x80, 'b', 'c'}), u"a"},
        {"valid, then a lone lead at the end", Bytes({0xE2, 0x82, 0xAC, 0xE2}), u"€"},
        // A break counts as its normalised two bytes when a lead is judged.
        {"lead before LF is judged", Bytes({'a', 0xE2, '\n'}), u"a?\n"},
        {"lead before CR is judged", Bytes({'a', 0xC3, '\r'}), u"a?\n"},
        {"CR LF still too short", Bytes({'a', 0xF0, '\r', '\n'}), u"a"},
        {"two LFs long enough", Bytes({'a', 0xF0, '\n', '\n'}), u"a?\n\n"},
        {"lone FE", Bytes({0xFE}), u""},
    };
    // ExpectLoads also checks that each case replaces the previous text exactly once.
    for (const auto& c : cases) ExpectLoads(c);
}

// CR LF, lone CR and lone LF each become one LF. "\n\r" is two breaks because only CR followed by
// LF pairs up.
TEST_P(TextLoading, LineBreaksBecomeOneBreakEach) {
    const LoadCase cases[] = {
        {"CR LF", "a\r\nb", u"a\nb"},
        {"lone CR", "a\rb", u"a\nb"},
        {"lone LF", "a\nb", u"a\nb"},
        {"CR CR LF", "a\r\r\nb", u"a\n\nb"},
        {"LF CR", "a\n\rb", u"a\n\nb"},
        {"only CR", "\r", u"\n"},
        {"break before the fill", Bytes({'a', '\r', '\n', 0, 0, 0}), u"a\n"},
        {"mixed with non-ASCII and long runs",
         std::string(37, 'x') + "\xC3\xA9" + std::string(40, 'y') + "\r\n" + std::string(17, 'z') + "\n\r" +
             std::string(33, 'w'),
         std::u16string(37, u'x') + u"é" + std::u16string(40, u'y') + u"\n" + std::u16string(17, u'z') + u"\n\n" +
             std::u16string(33, u'w')},
    };
    for (const auto& c : cases) ExpectLoads(c);
}

TEST_P(TextLoading, BreaksAtEveryPlaceOfLongTexts) {
    // Texts of ASCII, CR, LF and "é" in random mixes and lengths, so that
    // breaks and letters fall at every place of the 64-byte steps the decoder
    // may take (a CR LF split between two steps among them), some texts
    // cut by a zero byte. Expected: each CR LF, lone CR and lone LF one LF,
    // the letters as they are, nothing from the zero byte on.
    std::mt19937 random(64);
    const std::string pieces[] = {"a", "b", "\r", "\n", "\r\n", "\xC3\xA9", "0123456789abcdefghijklmnopqrstuvwxyz"};
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        const int count = std::uniform_int_distribution<int>(0, 120)(random);
        // One round in five places a zero before the piece numbered zeroAt. It can fall at 0,
        // which gives an empty text, or at count, after every piece.
        const int zeroAt = round % 5 == 0 ? std::uniform_int_distribution<int>(0, count)(random) : -1;
        // The loop runs one past the last piece so the zero can also come after all of them.
        for (int k = 0; k <= count; ++k) {
            if (k == zeroAt) bytes += '\0';
            if (k < count)
                bytes += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
        }

        // The expected text is built by hand. Among these pieces, 0xC3 only ever starts "é", so
        // skipping one byte after it is right.
        std::u16string expected;
        for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\0'; ++i) {
            if (bytes[i] == '\r') {
                expected += u'\n';
                // A CR followed by LF gives one break, so the LF is skipped; a lone LF falls to
                // the else branch as itself.
                if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            } else if (bytes[i] == '\xC3') {
                expected += u'é';
                ++i;
            } else {
                expected += static_cast<char16_t>(bytes[i]);
            }
        }
        FakeMemo memo(u"previous text");
        Load(memo, bytes);
        ASSERT_EQ(memo.Text, expected) << "round " << round;
    }
}

// The text is decoded inside the buffer it was read into, the result
// shrinking behind the bytes still to be read (one byte per CR LF, one per
// overlong form): every run length after every amount of shrinking must
// come out whole and in place.
TEST_P(TextLoading, RunsAfterTheTextHasShrunkComeOutWhole) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (const bool overlong : {false, true}) {
        for (std::size_t shrunk = 0; shrunk <= 20; ++shrunk) {
            for (std::size_t run = 0; run <= 40; ++run) {
                std::string bytes;
                std::u16string text;
                for (std::size_t k = 0; k < shrunk; ++k) {
                    // Each such pair decodes to one unit from two bytes, so the text shrinks by
                    // one more position per pair.
                    bytes += overlong ? "\xC1\x81" : "\r\n";  // an overlong "A", or a break
                    text += overlong ? u'A' : u'\n';
                }
                // Starting the second run at run % 7 and ending with a lone CR moves the non-ASCII
                // letter and the break across step boundaries as run grows.
                bytes += letters.substr(0, run) + "\xC3\xA9" + letters.substr(run % 7, 20) + "\r";
                for (const char c : letters.substr(0, run)) text += static_cast<char16_t>(c);
                text += u'\u00E9';
                for (const char c : letters.substr(run % 7, 20)) text += static_cast<char16_t>(c);
                text += u'\n';
                FakeMemo memo(u"previous text");
                Load(memo, bytes);
                ASSERT_EQ(memo.Text, text) << "shrunk " << shrunk << (overlong ? " (overlong)" : "") << ", run " << run;
            }
        }
    }
}

// Only a mark at the very start is taken as a mark; a second one is the text U+FEFF. In UTF-16, an
// odd last byte is dropped, a zero unit ends the text, breaks normalise as in UTF-8, and a lone
// surrogate becomes "?".
TEST_P(TextLoading, ByteOrderMarks) {
    const LoadCase cases[] = {
        {"UTF-8 mark", Bytes({0xEF, 0xBB, 0xBF, 'a'}), u"a"},
        {"UTF-8 mark only", Bytes({0xEF, 0xBB, 0xBF}), u""},
        {"second UTF-8 mark is text", Bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 'a'}), u"\uFEFFa"},
        {"UTF-16 LE", Bytes({0xFF, 0xFE, 'a', 0, 0xE9, 0}), u"aé"},
        {"UTF-16 BE", Bytes({0xFE, 0xFF, 0, 'a', 0, 0xE9}), u"aé"},
        {"U+FEFF after a UTF-16 LE mark is text", Bytes({0xFF, 0xFE, 0xFF, 0xFE, 'a', 0}), u"\uFEFFa"},
        {"U+FEFF after a UTF-16 BE mark is text", Bytes({0xFE, 0xFF, 0xFE, 0xFF, 0, 'a'}), u"\uFEFFa"},
        {"UTF-16 LE pair", Bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), u"😀"},
        {"UTF-16 BE pair", Bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), u"😀"},
        {"odd last byte ignored", Bytes({0xFF, 0xFE, 'a', 0, 'b'}), u"a"},
        {"UTF-16 zero ends the text", Bytes({0xFF, 0xFE, 'a', 0, 0, 0, 'b', 0}), u"a"},
        {"UTF-16 line breaks", Bytes({0xFF, 0xFE, 'a', 0, '\r', 0, '\n', 0, 'b', 0, '\n', 0, 'c', 0}), u"a\nb\nc"},
        {"UTF-16 lone surrogate", Bytes({0xFF, 0xFE, 0x00, 0xD8, 'a', 0}), u"?a"},
        {"mark only", Bytes({0xFF, 0xFE}), u""},
    };
    for (const auto& c : cases) ExpectLoads(c);
}

struct CompareCase {
    const char* What;
    std::u16string Editor;
    std::string Bytes;
    bool Changes;
};

// When the decoded file equals the editor, nothing is replaced and no change event fires. The
// editor text then stays in its own form. A final break, zero fill and lone surrogates all count
// as differences.
TEST_P(TextLoading, AnUnchangedEditorIsLeftAlone) {
    const std::u16string longLine = std::u16string(45, u'k') + u"é" + std::u16string(40, u'm');
    const CompareCase cases[] = {
        {"abcdef with its break", u"abcdef\n", "abcdef\r\n", false},
        {"no final break on either side", u"abc", "abc", false},
        {"editor has a final break", u"abc\n", "abc", true},
        {"file has a final break", u"abc", "abc\r\n", true},
        {"lone LF in the file", u"a\nb", "a\nb", false},
        {"lone CR in the file", u"a\nb", "a\rb", false},
        {"non-ASCII", u"é😀", "\xC3\xA9\xF0\x9F\x98\x80", false},
        {"both empty", u"", "", false},
        {"zero fill", u"abc\n", Bytes({'a', 'b', 'c', '\r', '\n', 0, 0, 0}), true},
        {"empty editor, zeros in the file", u"", Bytes({0, 0}), true},
        {"UTF-8 mark removed first", u"\uFEFFa", Bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 'a'}), false},
        {"long lines equal", longLine + u"\n" + longLine,
         "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\xC3\xA9mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm\r\n"
         "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\xC3\xA9mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
         false},
        {"long lines, last letter differs", longLine + u"\n" + longLine,
         "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\xC3\xA9mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm\r\n"
         "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\xC3\xA9mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmn",
         true},
        {"line breaks at other places", u"ab\ncd", "abc\r\nd", true},
        // The file's break reads as CR LF: its LF is left over after the CR.
        {"a CR ending the editor's line", u"a\r", "a\r\n", true},
        // A lone surrogate has no UTF-8 form: never taken as equal.
        {"lone surrogate", Units({u'a', 0xD800}), "a?", true},
    };
    // Every case starts the memo at its own editor text, so a zero count means that text was
    // judged equal to the file.
    for (const auto& c : cases) {
        FakeMemo memo(c.Editor);
        Load(memo, c.Bytes);
        EXPECT_EQ(memo.ChangeEvents, c.Changes ? 1 : 0) << c.What;
        EXPECT_EQ(memo.Replacements, c.Changes ? 1 : 0) << c.What;
        if (!c.Changes) {
            EXPECT_EQ(memo.Text, c.Editor) << c.What;
        }
    }
}

TEST_P(TextLoading, ComparisonThroughRealFilesDependsOnTheFill) {
    // abcdef fills its block exactly: the file equals "abcdef" + break.
    FakeMemo saved(u"abcdef");
    // SerialiseText ends each line with CR LF, the last one too. "abcdef" becomes 8 bytes, and
    // those 8 bytes load as "abcdef" plus one break, equal to the editor.
    const std::string exact = SerialiseText(saved, Kernel());
    FakeMemo same(u"abcdef\n");
    Load(same, exact);
    EXPECT_EQ(same.ChangeEvents, 0);

    // abcdefg leaves 7 zero bytes in its last block: always a change.
    FakeMemo longer(u"abcdefg");
    // "abcdefg" plus CR LF is 9 bytes, so 7 zeros pad it to 16. The zeros make the bytes differ
    // even though they end the decoded text.
    const std::string filled = SerialiseText(longer, Kernel()) + std::string(7, '\0');
    FakeMemo editor(u"abcdefg\n");
    Load(editor, filled);
    EXPECT_EQ(editor.ChangeEvents, 1);
    // After the replacement, the editor holds the file's text with the zeros cut off.
    EXPECT_EQ(editor.Text, u"abcdefg\n");
}

class TextSerialising : public test::OnEachTextKernel {};
KESTRIN_ON_EACH_TEXT_KERNEL(TextSerialising);

// Every line, the last included, ends with CR LF. A lone surrogate becomes "?", except a high
// surrogate at a line's end, which is dropped. A pair becomes its four-byte form.
TEST_P(TextSerialising, LinesAndSurrogates) {
    struct Case {
        const char* What;
        std::u16string Text;
        std::string Plaintext;
    };
    const Case cases[] = {
        {"lone high surrogate inside a line", Units({u'a', 0xD800, u'b'}), "a?b\r\n"},
        {"lone low surrogate", Units({u'a', 0xDC00}), "a?\r\n"},
        {"high surrogate ends the line", Units({u'a', 0xD800}), "a\r\n"},
        {"high surrogate before a break", Units({u'a', 0xD800, u'\n', u'b'}), "a\r\nb\r\n"},
        {"pair in the wrong order", Units({0xDE00, 0xD83D}), "?\r\n"},
        {"pair", Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80\r\n"},
        {"high, then a pair", Units({0xD800, 0xD800, 0xDC00}), "?\xF0\x90\x80\x80\r\n"},
        {"BMP edges", u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\r\n"},
        {"empty lines in the middle and at the end", u"\n\na\n\n\n", "\r\n\r\na\r\n\r\n\r\n"},
        {"long ASCII around a letter", std::u16string(50, u'p') + u"ç" + std::u16string(50, u'q'),
         std::string(50, 'p') + "\xC3\xA7" + std::string(50, 'q') + "\r\n"},
        // Lines of 16 units or more end with one store of their last 16.
        {"ASCII tail after a full run", std::u16string(20, u'a'), std::string(20, 'a') + "\r\n"},
        {"letter in the last 16 units", std::u16string(18, u'p') + u"é" + u"r", std::string(18, 'p') + "\xC3\xA9r\r\n"},
        {"letter before the last 16 units", std::u16string(u"é").append(19, u'a'),
         std::string("\xC3\xA9").append(19, 'a').append("\r\n")},
        {"exactly 16 and 32 units", std::u16string(16, u'x') + u"\n" + std::u16string(32, u'y'),
         std::string(16, 'x') + "\r\n" + std::string(32, 'y') + "\r\n"},
    };
    // The whole serialised plaintext is compared, including the final CR LF the serialiser always
    // adds.
    for (const auto& c : cases) {
        FakeMemo memo(c.Text);
        EXPECT_EQ(SerialiseText(memo, Kernel()), c.Plaintext) << c.What;
    }
}

}  // namespace
}  // namespace kestrin::test
