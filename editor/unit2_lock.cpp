// The editor window's lock: TLockGuard says when, TLockView shows the
// locked window; this part of TForm2 decides what happens to the document.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include <functional>
#include <string_view>

#include "editor/unit2.h"
#include "storage/data_folder.h"
#include "streams/stream.h"
#include "ui/ui_support.h"

namespace {

constexpr int kLockRetryMs = 250;  // how often a waiting lock looks again
const char* const kChangedWhileLockedText =
    "The document changed while Kestrin was locked: it shows the file as it is now.";

// What tells whether the content file changed while the window was locked:
// its size and a hash of its (encrypted) bytes; 0 when it cannot be read.
std::uint64_t Fingerprint(const std::string& Path) {
    try {
        kestrin::TFileStream file(Path, kestrin::TFileMode::fmOpenRead);
        std::uint64_t fingerprint = static_cast<std::uint64_t>(file.Size()) + 1;
        char chunk[65536];
        for (std::int32_t got; (got = file.Read(chunk, sizeof chunk)) > 0;)
            fingerprint = fingerprint * 1099511628211ULL ^
                          std::hash<std::string_view>{}(std::string_view(chunk, static_cast<std::size_t>(got)));
        return fingerprint;
    } catch (const std::exception&) {
        return 0;
    }
}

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
        FLockedFile = Fingerprint(FCaminhoArquivo);
        FMemo->DropText();
        UltimaPosicao = 0;
    }
    // What was copied from the document leaves the clipboard with it.
    FClipboardGuard->ClearIfOurs();
    FLockView->Cover();
}

void TForm2::Unlocked() {
    Memo1->setFocus(Qt::OtherFocusReason);
    FLockGuard->Start();
    if (!FTextDropped) return;
    FTextDropped = false;
    if (Fingerprint(FCaminhoArquivo) != FLockedFile) kestrin::ui::Dialogs().ShowMessage(kChangedWhileLockedText);
    abrir();  // the load of a show: its rules and its words hold
}
