// An in-memory editor for codec tests: the text as UTF-16 with LF breaks;
// and content files written and read through it.
#pragma once

#include <string>
#include <string_view>

#include "storage/memo.h"

namespace kestrin::test {

class FakeMemo : public IMemo {
public:
    FakeMemo() = default;
    explicit FakeMemo(std::u16string text) : Text(std::move(text)) {}

    // From UTF-8 text whose line breaks are "\r\n" or "\n".
    static FakeMemo FromUtf8(const std::string& utf8);
    // The text as UTF-8 with CR LF breaks (lone surrogates as U+FFFD).
    std::string Utf8CrLf() const;

    void ForEachLine(const std::function<void(std::u16string_view)>& Line) const override;
    // Converts the UTF-8 to Text; the previous Text is wiped.
    void ReplaceText(TLoadedText Loaded) override;
    void NotifyChange() override { ++ChangeEvents; }
    // Zeroes Text's memory and empties it.
    void WipeText();

    std::u16string Text;  // line breaks are U+000A
    int ChangeEvents = 0;
    int Replacements = 0;
};

// Writes a content file holding utf8 (line breaks "\r\n" or "\n") through the
// codec, with no dialog answered.
void WriteContentFile(const std::string& path, const std::string& utf8, const std::string& password);
// The text of a content file read through the codec, as UTF-8 with CR LF
// breaks (with no dialog answered).
std::string ReadContentFile(const std::string& path, const std::string& password);

}  // namespace kestrin::test
