// The editor's QPlainTextEdit as the content file codec sees it: its blocks
// are the text's lines, so the wrap points of the display never reach the
// text, and every character is handed over exactly as the document holds it.
#pragma once

#include <QString>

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
    // event; what the last load handed to the editor is wiped first.
    void DropText();

private:
    void WipeLoaded();

    QPlainTextEdit& FMemo;
    std::function<void()> FOnChange;
    // The last load's text where the editor's document keeps it as its own
    // storage (shared, not copied): DropText wipes it in place.
    QString FLoaded;
};

}  // namespace kestrin::ui
