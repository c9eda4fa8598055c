/*
 * Converts between UTF-8 and the UTF-16 Text that FakeMemo holds, and sends content files through
 * EncriptarParaArquivo and DecriptarDeArquivo with a ScriptedDialogs that answers nothing.
 * FromUtf8 turns CR LF into LF and then decodes. Utf8CrLf goes back, turning LF into CR LF and
 * joining surrogate pairs. ReplaceText wipes the old Text before it takes the new one.
 */
#include "tests/support/fake_memo.h"

#include "platform/memory.h"
#include "storage/content_codec.h"
#include "tests/support/scripted_dialogs.h"

namespace kestrin::test {

namespace {

void Utf8ToUtf16(std::string_view s, std::u16string& out) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int extra;
        // The lead byte sets how many continuation bytes follow; for example "é" is C3 A9, which
        // gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if (c >= 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x1F;
            extra = 1;
        }
        for (int k = 1; k <= extra && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += 1 + extra;
        // A code point above the BMP is split: U+1F600 gives 0xF600, so the high unit is 0xD800 +
        // 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

FakeMemo FakeMemo::FromUtf8(const std::string& utf8) {
    std::string lf;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR stays in the text.
        if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
        lf += utf8[i];
    }
    FakeMemo memo;
    Utf8ToUtf16(lf, memo.Text);
    return memo;
}

std::string FakeMemo::Utf8CrLf() const {
    std::string out;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        char32_t cp = Text[i];
        if (cp == u'\n') {
            out += "\r\n";
            continue;
        }
        // A high surrogate followed by a low one is joined, so D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600, which is written as F0 9F 98 80.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

void FakeMemo::ForEachLine(const std::function<void(std::u16string_view)>& Line) const {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = Text.find(u'\n', start);
        // Empty Text still gives one empty line, and a trailing LF gives a final empty line.
        if (end == std::u16string::npos) {
            Line(std::u16string_view(Text).substr(start));
            return;
        }
        Line(std::u16string_view(Text).substr(start, end - start));
        start = end + 1;
    }
}

void FakeMemo::ReplaceText(TLoadedText Loaded) {
    const std::string_view Utf8 = Loaded.View();
    // Sized once from the UTF-8 (no unit comes from less than one byte), so
    // no growing leaves a stray copy of the text behind.
    std::u16string converted;
    converted.reserve(Utf8.size());
    Utf8ToUtf16(Utf8, converted);
    // The wipe comes after the conversion, so the old buffer is zeroed before the move replaces
    // it.
    WipeText();
    Text = std::move(converted);
    ++Replacements;
}

void FakeMemo::WipeText() {
    // Growing to the capacity first means the whole buffer is zeroed, including anything beyond
    // the current size.
    Text.resize(Text.capacity());
    platform::SecureZero(Text.data(), Text.size() * sizeof(char16_t));
    Text.clear();
}

void WriteContentFile(const std::string& path, const std::string& utf8, const std::string& password) {
    ScriptedDialogs silent;
    FakeMemo memo = FakeMemo::FromUtf8(utf8);
    EncriptarParaArquivo(memo, path, password, silent);
}

std::string ReadContentFile(const std::string& path, const std::string& password) {
    ScriptedDialogs silent;
    FakeMemo memo;
    DecriptarDeArquivo(memo, path, password, silent);
    return memo.Utf8CrLf();
}

}  // namespace kestrin::test
