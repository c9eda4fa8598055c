// What the content file codec needs of the editor control. The Qt editor
// window adapts its QPlainTextEdit to it; tests use a plain implementation.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestrin {

class IMemo {
public:
    virtual ~IMemo() = default;

    // Calls Line once per line of the editor's text, in order, with the
    // line's UTF-16 code units and without its break. A text with k line
    // breaks has k + 1 lines (an empty text is one empty line). Wrap points
    // of the display are not line breaks.
    virtual void ForEachLine(const std::function<void(std::u16string_view)>& Line) const = 0;

    // Replaces the whole text without raising the change event. Utf8 is
    // valid UTF-8 with every line break as one LF and no U+0000; it is only
    // borrowed for the call (the codec wipes it afterwards), so the editor
    // takes its own copy.
    virtual void ReplaceText(std::string_view Utf8) = 0;

    // Raises the editor's change event once.
    virtual void NotifyChange() = 0;
};

}  // namespace kestrin
