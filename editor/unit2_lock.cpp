// The editor window's lock: TLockGuard says when, TLockView shows the
// locked window; this part of TForm2 decides what happens to the document.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include "editor/unit2.h"
#include "storage/data_folder.h"
#include "ui/ui_support.h"

namespace {

constexpr int kLockRetryMs = 250;  // how often a waiting lock looks again

}  // namespace

void TForm2::CreateLock() {
    UnlockCheck = [this](const std::string& Typed) { return FSession.IsPassword(Typed); };
    FLockView = new kestrin::ui::TLockView(
        *this, [this](const std::string& Typed) { return UnlockCheck(Typed); }, [this] { Unlocked(); },
        [this] { close(); });
    FLockGuard = std::make_unique<kestrin::ui::TLockGuard>([this] { LockWindow(); });
}

void TForm2::BitBtn9Click() {
    kestrin::ui::RunHandler([&] { LockWindow(); });
}

void TForm2::LockWindow() {
    if (IsLocked() || !isVisible()) return;
    // A load in progress or another dialog of ours open: the handler that
    // runs it still works with the text, so the lock waits for its end.
    const QWidget* modal = QApplication::activeModalWidget();
    if (FCarregando || FLoadPending || (modal != nullptr && modal != this)) {
        if (!FLockWaits) {
            FLockWaits = true;
            auto retry = [this] {
                FLockWaits = false;
                LockWindow();
            };
            QTimer::singleShot(kLockRetryMs, this, retry);
        }
        return;
    }
    FLockGuard->Stop();
    TimerAutoSave->stop();
    // Without unsaved changes the content file holds the text: it leaves
    // memory and is read again at unlock. Unsaved changes stay, hidden.
    FTextDropped = Estado == 0 && !FCaminhoArquivo.empty() && kestrin::FileExists(FCaminhoArquivo);
    if (FTextDropped) {
        FMemo->DropText();
        UltimaPosicao = 0;
    }
    FLockView->Cover();
}

void TForm2::Unlocked() {
    Memo1->setFocus(Qt::OtherFocusReason);
    FLockGuard->Start();
    if (!FTextDropped) return;
    FTextDropped = false;
    abrir();  // the load of a show: its rules and its words hold
}
