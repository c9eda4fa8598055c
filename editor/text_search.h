// The pieces of the editor's find-next. The search runs over the document's
// UTF-16 text, in which a line break is one U+2029, so a position is a caret
// position of the editor. Case folding touches only the ASCII letters, as it
// would over the UTF-8 bytes: é does not find É.
#pragma once

#include <QObject>
#include <QString>

class QTextDocument;

namespace kestrin::ui {

// Upper-cases the ASCII letters a-z; every other code unit stays.
void UpperCaseAscii(QString& Text);

// Turns a term as typed (UTF-16) into what the search compares with the
// document's text: a CR LF pair, a CR at the end and an LF at the start stand
// for the document's line separator, as they would match the bytes of a CR LF
// break. Returns false when the term can occur nowhere: a CR or LF elsewhere,
// or a U+2029 of its own (the text holds its breaks as CR LF).
bool PrepareSearchTerm(QString& Term, bool IgnoreCase);

// A copy of a document's text with its ASCII letters upper-cased, kept in
// step with every change of the document, so that a search does not have to
// copy a large text first. Wiped when it is rebuilt or destroyed.
class TSearchMirror : public QObject {
public:
    explicit TSearchMirror(QTextDocument& Document, QObject* parent = nullptr);
    ~TSearchMirror() override;
    TSearchMirror(const TSearchMirror&) = delete;
    TSearchMirror& operator=(const TSearchMirror&) = delete;

    // The document's text, folded; line breaks are U+2029.
    const QString& Text() const { return FText; }

private:
    void Apply(int Position, int Removed, int Added);
    void Rebuild();

    QTextDocument& FDocument;
    QString FText;
};

// The 1-based position of the leftmost occurrence of Term in Text that
// starts at or after the 1-based position Start; 0 when there is none or
// when Start lies beyond the end of the text.
qint64 PositionOf(QStringView Text, QStringView Term, qint64 Start);

}  // namespace kestrin::ui
