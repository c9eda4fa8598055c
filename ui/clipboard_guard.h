// What Kestrin copies does not stay on the clipboard: marked so that
// clipboard history and sync leave it out, and cleared after a while, at the
// end of the program and when it locks, where it is still what Kestrin put
// there. The same holds for X11's primary selection (middle-click paste),
// which every selection in the editor fills, search hits included.
#pragma once

#include <QClipboard>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QLineEdit;
class QMimeData;
class QPlainTextEdit;

namespace kestrin::ui {

class TClipboardGuard : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kClearDelay{30};

    explicit TClipboardGuard(QObject* parent = nullptr);
    // Clears what is still Kestrin's.
    ~TClipboardGuard() override;

    // Copy and cut (their keys) in these controls go through Put, so the
    // text is marked from the first moment. What reaches the clipboard from
    // this process otherwise (a context menu, the editor's selection on X11)
    // is marked as soon as it is there.
    void Watch(QPlainTextEdit& Editor);
    void Watch(QLineEdit& Box);

    // Puts Text, marked, on the clipboard (or the selection); it is cleared
    // after the delay unless something else has replaced it.
    void Put(const QString& Text, QClipboard::Mode Mode = QClipboard::Clipboard);

    // Clears the clipboard and the selection where they still hold what
    // Kestrin put there; what another program put there since stays. For
    // the lock, and the end of the program.
    void ClearIfOurs();

    // Whether the clipboard (or the selection) still holds what Kestrin put there.
    bool HoldsOurs(QClipboard::Mode Mode) const;

    // Tests shorten the delay.
    void SetClearDelay(std::chrono::milliseconds Delay);

    // The mark's MIME type and data for each of the system's marks.
    static QMimeData* MarkedText(const QString& Text);

signals:
    // Text went to the clipboard (not the selection).
    void Copied();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TPut {
        QPointer<QMimeData> Data;  // what Kestrin last put there; null once replaced
        QTimer Timer;
    };
    TPut& Slot(QClipboard::Mode Mode);
    const TPut& Slot(QClipboard::Mode Mode) const;
    void Changed(QClipboard::Mode Mode);
    void ClearIfOurs(QClipboard::Mode Mode);

    TPut FClipboard;
    TPut FSelection;
    bool FPutting = false;
};

}  // namespace kestrin::ui
