// What the content file codec needs of the editor control. The Qt editor
// window adapts its QPlainTextEdit to it; tests use a plain implementation.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "storage/loaded_text.h"

namespace kestrin {

class IMemo {
public:
    virtual ~IMemo() = default;

    // Calls Line once per line of the editor's text, in order, with the
    // line's UTF-16 code units and without its break. A text with k line
    // breaks has k + 1 lines (an empty text is one empty line). Wrap points
    // of the display are not line breaks.
    virtual void ForEachLine(const std::function<void(std::u16string_view)>& Line) const = 0;

    // Replaces the whole text without raising the change event. The text is
    // handed over (see TLoadedText): an editor may keep it as its own storage,
    // or take a copy in its own form and let it go, which wipes it.
    virtual void ReplaceText(TLoadedText Text) = 0;

    // Raises the editor's change event once.
    virtual void NotifyChange() = 0;
};

}  // namespace kestrin
