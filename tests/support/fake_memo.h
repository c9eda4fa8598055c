// An in-memory editor for codec tests: the text as UTF-16 with LF breaks.
#pragma once

#include <string>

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
    void ReplaceText(std::u16string&& NewText) override;
    void NotifyChange() override { ++ChangeEvents; }

    std::u16string Text;   // line breaks are U+000A
    int ChangeEvents = 0;
    int Replacements = 0;
};

}  // namespace kestrin::test
