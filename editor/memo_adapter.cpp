#include "editor/memo_adapter.h"

#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>

#include <utility>

namespace kestrin::ui {

TMemoAdapter::TMemoAdapter(QPlainTextEdit& Memo, std::function<void()> OnChange)
    : FMemo(Memo), FOnChange(std::move(OnChange)) {}

void TMemoAdapter::ForEachLine(const std::function<void(std::u16string_view)>& Line) const {
    // QTextBlock::text() gives the characters as stored; toPlainText() would
    // turn U+00A0 into a space.
    const QTextDocument* document = FMemo.document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        Line(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                 static_cast<std::size_t>(text.size())));
    }
}

void TMemoAdapter::ReplaceText(std::u16string&& Text) {
    const QSignalBlocker blocker(&FMemo);
    FMemo.setPlainText(QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())));
}

void TMemoAdapter::NotifyChange() {
    if (FOnChange) FOnChange();
}

}  // namespace kestrin::ui
