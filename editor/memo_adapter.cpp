#include "editor/memo_adapter.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextDocument>

#include <utility>

#include "platform/memory.h"

namespace kestrin::ui {

namespace {

// Holds the vertical scroll bar up while a new text goes in, when it is
// shown as needed and not up yet. A text that needs the bar would otherwise
// be wrapped at the full width first and, once the bar takes its room, all
// over again; with the bar up it is wrapped once, at the width it is shown
// at. Afterwards the bar is shown as needed again: a text that does not
// need it lets it go at once (a small text, a small layout).
class TVerticalBarHeldUp {
public:
    explicit TVerticalBarHeldUp(QPlainTextEdit& Memo)
        : FMemo(Memo),
          FHolding(Memo.verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded &&
                   Memo.lineWrapMode() != QPlainTextEdit::NoWrap && !Memo.verticalScrollBar()->isVisible()) {
        if (FHolding) FMemo.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    ~TVerticalBarHeldUp() {
        if (FHolding) FMemo.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    TVerticalBarHeldUp(const TVerticalBarHeldUp&) = delete;
    TVerticalBarHeldUp& operator=(const TVerticalBarHeldUp&) = delete;

private:
    QPlainTextEdit& FMemo;
    const bool FHolding;
};

}  // namespace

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
        if (!text.isEmpty()) platform::SecureZero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    }
}

void TMemoAdapter::ReplaceText(TLoadedText Text) {
    // The document keeps a UTF-16 copy; Text is wiped when it goes.
    const std::string_view Utf8 = Text.View();
    // Converted into room that asks for huge pages before it is first
    // touched: a large document is then faulted in far less often, which
    // matters on machines where every page fault is expensive. The loader has
    // already removed the byte-order mark, so a leading U+FEFF is text and
    // stays (the decoder would drop it by default).
    QString text(static_cast<qsizetype>(Utf8.size()), Qt::Uninitialized);
    platform::AdviseHugePages(text.data(), Utf8.size() * sizeof(QChar));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QChar* end = decoder.appendToBuffer(text.data(), QByteArrayView(Utf8.data(), Utf8.size()));
    text.truncate(end - text.constData());
    {
        const TVerticalBarHeldUp barUp(FMemo);
        const QSignalBlocker blocker(&FMemo);
        FMemo.setPlainText(text);
    }
    // The document holds its own copy now, unless it shares this one.
    if (text.isDetached()) platform::SecureZero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
}

void TMemoAdapter::DropText() {
    const QSignalBlocker blocker(&FMemo);
    FMemo.document()->clear();  // the undo history, which holds the text too, goes with it
}

void TMemoAdapter::NotifyChange() {
    if (FOnChange) FOnChange();
}

}  // namespace kestrin::ui
