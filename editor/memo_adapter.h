// The editor's QPlainTextEdit as the content file codec sees it: its blocks
// are the text's lines, so the wrap points of the display never reach the
// text, and every character is handed over exactly as the document holds it.
#pragma once

#include <functional>

#include "storage/memo.h"

class QPlainTextEdit;

namespace kestrin::ui {

class TMemoAdapter : public IMemo {
public:
    // OnChange is the editor's change handler; NotifyChange runs it once.
    TMemoAdapter(QPlainTextEdit& Memo, std::function<void()> OnChange);

    void ForEachLine(const std::function<void(std::u16string_view)>& Line) const override;
    // Sets the whole text with the editor's change signal blocked.
    void ReplaceText(TLoadedText Text) override;
    void NotifyChange() override;
    // Drops the whole text and its undo history, without raising the change
    // event. The document's own buffers are Qt's, let go unwiped; what the
    // program copied of the text is wiped where it was used (ForEachLine,
    // the load, the search's copy, which follows the document).
    void DropText();

private:
    QPlainTextEdit& FMemo;
    std::function<void()> FOnChange;
};

}  // namespace kestrin::ui
