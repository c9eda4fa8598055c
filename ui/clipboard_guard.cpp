/*
 * Keeps Kestrin's copies on the clipboard and the X11 selection marked, and only for a while. Put
 * builds marked MIME data, hands it to the clipboard, remembers it in its mode's slot and starts
 * that slot's timer. That timer, the quit signal and the destructor call ClearIfOurs, which clears
 * only while the clipboard still holds that same object. Changed re-puts text this process placed
 * unmarked and forgets the slot once another program takes over. The event filter sends the copy
 * and cut keys of watched controls through Put.
 */
#include "ui/clipboard_guard.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include "platform/desktop.h"

namespace kestrin::ui {

namespace {

QClipboard* Clipboard() { return QGuiApplication::clipboard(); }

// Qt names a format of the system's own (a registered Windows clipboard
// format) by this MIME type.
QString MimeTypeOf(const platform::TClipboardMark& Mark) {
    const QString format = QString::fromStdString(Mark.Format);
    return Mark.SystemFormat ? QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(format) : format;
}

}  // namespace

TClipboardGuard::TClipboardGuard(QObject* parent) : QObject(parent) {
    // Each slot has one single-shot timer, so a new Put restarts the countdown rather than adding
    // another.
    for (TPut* put : {&FClipboard, &FSelection}) {
        put->Timer.setSingleShot(true);
        put->Timer.setInterval(kClearDelay);
    }
    connect(&FClipboard.Timer, &QTimer::timeout, this, [this] { ClearIfOurs(QClipboard::Clipboard); });
    connect(&FSelection.Timer, &QTimer::timeout, this, [this] { ClearIfOurs(QClipboard::Selection); });
    connect(Clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) { Changed(mode); });
    // Before the windows go: the clipboard may outlive the program (Windows
    // keeps it, an X11 clipboard manager takes it over).
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { ClearIfOurs(); });
}

TClipboardGuard::~TClipboardGuard() { ClearIfOurs(); }

void TClipboardGuard::Watch(QPlainTextEdit& Editor) { Editor.installEventFilter(this); }

void TClipboardGuard::Watch(QLineEdit& Box) { Box.installEventFilter(this); }

QMimeData* TClipboardGuard::MarkedText(const QString& Text) {
    // The caller owns the returned object; Put hands it to the clipboard at once.
    auto* data = new QMimeData;
    data->setText(Text);
    for (const platform::TClipboardMark& mark : platform::SecretClipboardMarks())
        data->setData(MimeTypeOf(mark), QByteArray::fromStdString(mark.Data));
    return data;
}

TClipboardGuard::TPut& TClipboardGuard::Slot(QClipboard::Mode Mode) {
    // Any mode other than Selection maps to the clipboard slot; Put and Changed turn those other
    // modes away first.
    return Mode == QClipboard::Selection ? FSelection : FClipboard;
}

const TClipboardGuard::TPut& TClipboardGuard::Slot(QClipboard::Mode Mode) const {
    return Mode == QClipboard::Selection ? FSelection : FClipboard;
}

void TClipboardGuard::Put(const QString& Text, QClipboard::Mode Mode) {
    if (Mode == QClipboard::Selection && !Clipboard()->supportsSelection()) return;
    if (Mode != QClipboard::Clipboard && Mode != QClipboard::Selection) return;
    QMimeData* data = MarkedText(Text);
    TPut& put = Slot(Mode);
    // FPutting makes Changed skip the change this call causes, which would otherwise look like
    // unmarked text from this process and be put again.
    FPutting = true;
    Clipboard()->setMimeData(data, Mode);  // the clipboard owns it now
    FPutting = false;
    // Set after setMimeData. The QPointer goes null once the clipboard deletes this object on
    // replacing it, and HoldsOurs relies on that.
    put.Data = data;
    put.Timer.start();
    if (Mode == QClipboard::Clipboard) emit Copied();
}

bool TClipboardGuard::HoldsOurs(QClipboard::Mode Mode) const {
    const TPut& put = Slot(Mode);
    // Compares pointers, not text: the same text copied by another program does not count as ours.
    return !put.Data.isNull() && Clipboard()->mimeData(Mode) == put.Data.data();
}

void TClipboardGuard::ClearIfOurs(QClipboard::Mode Mode) {
    TPut& put = Slot(Mode);
    put.Timer.stop();
    if (HoldsOurs(Mode)) {
        FPutting = true;
        Clipboard()->clear(Mode);
        FPutting = false;
    }
    // Forgotten even when it is not ours, so a later clear never touches whatever replaced it.
    put.Data = nullptr;
}

void TClipboardGuard::ClearIfOurs() {
    ClearIfOurs(QClipboard::Clipboard);
    ClearIfOurs(QClipboard::Selection);
}

void TClipboardGuard::SetClearDelay(std::chrono::milliseconds Delay) {
    for (TPut* put : {&FClipboard, &FSelection}) put->Timer.setInterval(Delay);
}

void TClipboardGuard::Changed(QClipboard::Mode Mode) {
    // Skips changes made inside Put or ClearIfOurs, modes the guard does not track, and the
    // arrival of its own data.
    if (FPutting || (Mode != QClipboard::Clipboard && Mode != QClipboard::Selection) || HoldsOurs(Mode)) return;
    const QMimeData* data = Clipboard()->mimeData(Mode);
    const bool fromHere = Mode == QClipboard::Selection ? Clipboard()->ownsSelection() : Clipboard()->ownsClipboard();
    if (fromHere && data != nullptr && data->hasText()) {
        // This process put it there without us: mark it and count its time.
        Put(data->text(), Mode);
        return;
    }
    // Another program's now: nothing of ours to clear.
    TPut& put = Slot(Mode);
    put.Timer.stop();
    put.Data = nullptr;
}

bool TClipboardGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool copy = key->matches(QKeySequence::Copy);
    const bool cut = key->matches(QKeySequence::Cut);
    if (!copy && !cut) return false;
    if (auto* editor = qobject_cast<QPlainTextEdit*>(watched)) {
        QTextCursor cursor = editor->textCursor();
        // The key is consumed even without a selection, so the control's own copy never runs for
        // these keys.
        if (!cursor.hasSelection()) return true;
        // Removed first: the status of the change does not hide the copy's.
        const QString text = cursor.selection().toPlainText();
        if (cut && !editor->isReadOnly()) cursor.removeSelectedText();
        Put(text);
        return true;
    }
    if (auto* box = qobject_cast<QLineEdit*>(watched)) {
        // A masked box gives nothing away, as Qt's own copy does.
        if (box->echoMode() != QLineEdit::Normal || !box->hasSelectedText()) return true;
        const QString text = box->selectedText();
        // del removes the selected text.
        if (cut && !box->isReadOnly()) box->del();
        Put(text);
        return true;
    }
    // Other key events and other watched objects go on to their normal handling.
    return false;
}

}  // namespace kestrin::ui
