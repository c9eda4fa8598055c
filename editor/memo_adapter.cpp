#include "editor/memo_adapter.h"

#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>

#include <utility>

#include "crypto/secure_memory.h"

namespace kestrin::ui {

TMemoAdapter::TMemoAdapter(QPlainTextEdit& Memo, std::function<void()> OnChange)
    : FMemo(Memo), FOnChange(std::move(OnChange)) {}

void TMemoAdapter::ForEachLine(const std::function<void(std::u16string_view)>& Line) const {
    // QTextBlock::text() gives the characters as stored; toPlainText() would
    // turn U+00A0 into a space.
    const QTextDocument* document = FMemo.document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QString text = block.text();
        Line(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                 static_cast<std::size_t>(text.size())));
        // The copy is the document's text: wipe it before it is given back.
        if (!text.isEmpty()) SecureZero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    }
}

void TMemoAdapter::ReplaceText(std::string_view Utf8) {
    const QSignalBlocker blocker(&FMemo);
    FMemo.setPlainText(QString::fromUtf8(Utf8.data(), static_cast<qsizetype>(Utf8.size())));
}

void TMemoAdapter::NotifyChange() {
    if (FOnChange) FOnChange();
}

}  // namespace kestrin::ui
