#include "editor/text_search.h"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstring>

#include "platform/memory.h"

namespace kestrin::ui {

namespace {

constexpr char16_t kLineSeparator = 0x2029;  // QTextDocument's line separator

// Without a branch, so that the compiler folds many characters per step: in
// prose the letters fall at random and a branch per character mispredicts
// so often that folding a large document cost more than copying it.
void FoldAscii(char16_t* p, qsizetype n) {
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        const bool lower = static_cast<char16_t>(c - u'a') < 26;  // a-z only
        p[i] = static_cast<char16_t>(c - (lower ? 32 : 0));
    }
}

void Wipe(QString& Text) {
    if (Text.isNull()) return;
    if (!Text.isDetached()) {
        Text = QString();  // shared with someone else: not ours to wipe
        return;
    }
    // The whole allocation, which may begin before the text (characters
    // removed from its front) and end after it (a shorter text).
    QString::DataPointer& data = Text.data_ptr();
    if (Text.capacity() > 0)
        platform::SecureZero(data.data() - data.freeSpaceAtBegin(),
                             static_cast<std::size_t>(Text.capacity()) * sizeof(QChar));
    Text = QString();
}

// Room for the text in its allocation from where it starts.
qsizetype RoomOf(QString& Text) { return Text.capacity() - Text.data_ptr().freeSpaceAtBegin(); }

}  // namespace

void UpperCaseAscii(QString& Text) {
    if (Text.isEmpty()) return;
    FoldAscii(reinterpret_cast<char16_t*>(Text.data()), Text.size());
}

bool PrepareSearchTerm(QString& Term, bool IgnoreCase) {
    if (Term.contains(QChar(kLineSeparator))) return false;
    QString normal;
    normal.reserve(Term.size());
    const qsizetype n = Term.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = Term[i];
        if (c == u'\r' && i + 1 < n && Term[i + 1] == u'\n') {
            normal += QChar(kLineSeparator);
            ++i;
        } else if ((c == u'\r' && i + 1 == n) || (c == u'\n' && i == 0)) {
            normal += QChar(kLineSeparator);  // one half of a CR LF break
        } else if (c == u'\r' || c == u'\n') {
            return false;  // a lone CR or LF inside the term matches no CR LF
        } else {
            normal += c;
        }
    }
    if (IgnoreCase) UpperCaseAscii(normal);
    Term = normal;
    return true;
}

TSearchMirror::TSearchMirror(QTextDocument& Document, QObject* parent) : QObject(parent), FDocument(Document) {
    Rebuild();
    connect(&FDocument, &QTextDocument::contentsChange, this, &TSearchMirror::Apply);
}

TSearchMirror::~TSearchMirror() { Wipe(FText); }

void TSearchMirror::Rebuild() {
    Wipe(FText);
    FText = FDocument.toRawText();  // raw: U+00A0 stays, breaks are U+2029
    UpperCaseAscii(FText);
}

// The document reports that Removed characters at Position were replaced by
// Added new ones. The counts may run past the end of the text (the
// document counts its closing separator); anything that does not add up is
// answered by copying the whole text again.
void TSearchMirror::Apply(int Position, int Removed, int Added) {
    const qsizetype newSize = FDocument.characterCount() - 1;
    if (Position < 0 || Position > FText.size() || Position > newSize || Removed < 0 || Added < 0) {
        Rebuild();
        return;
    }
    const qsizetype removed = std::min<qsizetype>(Removed, FText.size() - Position);
    const qsizetype added = std::min<qsizetype>(Added, newSize - Position);
    if (FText.size() - removed + added != newSize) {
        Rebuild();
        return;
    }
    // The whole text replaced (a load): one raw copy of the document is far
    // cheaper than selecting the new text through a cursor.
    if (Position == 0 && removed == FText.size()) {
        Rebuild();
        return;
    }
    QString inserted;
    if (added > 0) {
        QTextCursor cursor(&FDocument);
        cursor.setPosition(Position);
        cursor.setPosition(static_cast<int>(Position + added), QTextCursor::KeepAnchor);
        inserted = cursor.selectedText();  // raw characters, breaks as U+2029
        UpperCaseAscii(inserted);
    }
    if (inserted.size() != added) {
        Wipe(inserted);
        Rebuild();
        return;
    }
    if (!FText.isDetached() || newSize > RoomOf(FText)) {
        // QString would let go of the outgrown buffer unwiped: grow it here,
        // with room to spare so that typing does not copy the text each time.
        QString grown;
        grown.reserve(std::max(newSize, 2 * FText.size()));
        const QStringView text(FText);
        grown.append(text.first(Position)).append(inserted).append(text.sliced(Position + removed));
        Wipe(FText);
        FText = std::move(grown);
    } else {
        // In place: a resize within the room keeps the buffer.
        const qsizetype tail = FText.size() - Position - removed;
        if (newSize > FText.size()) FText.resize(newSize);
        char16_t* text = reinterpret_cast<char16_t*>(FText.data());
        std::memmove(text + Position + added, text + Position + removed, static_cast<std::size_t>(tail) * 2);
        std::copy_n(reinterpret_cast<const char16_t*>(inserted.constData()), added, text + Position);
        if (newSize < FText.size()) FText.resize(newSize);
    }
    Wipe(inserted);
}

qint64 PositionOf(QStringView Text, QStringView Term, qint64 Start) {
    if (Start < 1 || Start > Text.size()) return 0;
    const qsizetype found = Text.indexOf(Term, Start - 1, Qt::CaseSensitive);
    return found < 0 ? 0 : found + 1;
}

}  // namespace kestrin::ui
