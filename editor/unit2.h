// The editor window (module unit2): the decrypted document in a large
// editor, with save, find-next, zoom, encrypted backup and restore.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/lock_guard.h"
#include "editor/lock_view.h"
#include "editor/memo_adapter.h"
#include "editor/text_search.h"
#include "editor/ui_unit2.h"
#include "editor/window_layout.h"
#include "storage/document_session.h"
#include "ui/clipboard_guard.h"

class QCloseEvent;
class QPaintEvent;
class QResizeEvent;
class QShowEvent;
class QTimer;
class QWheelEvent;
class QToolButton;

namespace kestrin::test {
class TestEditorWindow;
class TestEditorLock;
}  // namespace kestrin::test

// The controls come from the layout (editor/unit2.ui) and are public members:
// Memo1 (the document), BitBtn1 and BitBtn2 (zoom in and out), Fonteatual
// (the editor's font size in points, read-only), BitBtn3 ("Save (F2)"),
// BitBtn4 ("Exit"), APesquisa (the search term), BitBtn5 ("(F3)": find next),
// BitBtn6 ("Backup"), BitBtn7 ("Restore"), BitBtn8 ("Password": change the
// master password), BitBtn9 ("Lock"), Label1 to Label3 ("Zoom:",
// "Size:", "Search:") and StatusBar1. The layout also holds the tab order.
// No button is the window's default: Enter belongs to the control with the
// focus (a focused button is clicked by the key filter).
class TForm2 : public QDialog, public Ui::TForm2 {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // Shows the window modally; returns when it has closed.
    int ShowModal();

    QTimer* TimerAutoSave = nullptr;  // restarted by every change; its expiry does nothing
    // In the status bar: the document's protection; a click changes the
    // password and the protection (as BitBtn8).
    QToolButton* ProtectionIndicator = nullptr;

    // The document's session, which the login window logs a protected
    // folder into (the key derived there serves the whole session).
    kestrin::TDocumentSession& Session() { return FSession; }

    // The current password: the text typed at a successful login, handed to
    // the document's session when the window is shown, and kept equal to the
    // session's afterwards.
    std::string SenhaAtual;

    // What the editor and the search box copy: marked, and cleared after its
    // time. The lock calls ClearIfOurs() on it.
    kestrin::ui::TClipboardGuard& ClipboardGuard() { return *FClipboardGuard; }

signals:
    // The master password was changed: copies of the old one (the login
    // window's box) are no longer needed.
    void PasswordChanged();

public:
    // Event handlers. Each runs its body inside kestrin::ui::RunHandler.
    void FormShow();
    // Runs the content file's load, queued, after the first paint that
    // follows a show: the window is then on screen, saying "Loading...".
    void FormPaint();
    void FormKeyDown(unsigned short& Key, Qt::KeyboardModifiers Shift);
    void FormCloseQuery(bool& CanClose);
    void FormClose();
    void Memo1Change();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void BitBtn4Click();
    void APesquisaKeyDown(unsigned short& Key, Qt::KeyboardModifiers Shift);
    void BitBtn5Click();
    void BitBtn6Click();
    void BitBtn7Click();
    void BitBtn8Click();
    void BitBtn9Click();

    // Locks the window (Ctrl+L, "Lock", the idle time, the session's lock or
    // the system's sleep): no text shows until the password is typed again.
    // Without unsaved changes the text leaves memory too and is loaded again
    // at unlock; with them it stays, hidden, with its undo history. A lock
    // asked for while the document loads or another dialog is open waits
    // for it to end.
    void LockWindow();
    bool IsLocked() const { return FLockView != nullptr && FLockView->Covering(); }
    // How the lock checks a typed password; the document session's own check
    // unless replaced.
    std::function<bool(const std::string&)> UnlockCheck;

    // Does nothing: the window has no cancel button, so Esc leaves it open.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class kestrin::test::TestEditorWindow;
    friend class kestrin::test::TestEditorLock;

    void CreateControls();
    // What the layout file cannot express.
    void SetTitleBarButtons();
    void ApplyPixelFonts();
    void FitLabelsToTheirText();
    void CentreOnScreen();
    // A screen without room for the layout's size: the window takes the
    // largest size that fits and may be resized. Either way its frame is kept
    // inside the screen's available area.
    void FitToScreen();
    // Records where the layout puts each control, for PlaceControls.
    void RecordLayout();
    // Places the controls for the window's size (editor/window_layout.h).
    void PlaceControls();
    void abrir();
    void LoadContent();
    void SetStatus(const std::string& AMensagem);
    std::string CurrentStatus() const;
    std::string GetCaminhoConteudo() const;
    void SalvarArquivoAgora();
    bool SalvarArquivo();
    // Writes the content file with "Saving..." on show; returns whether the
    // file was written. Otherwise (refused or failed) the status text goes
    // back to what it was.
    bool WriteContent();
    void LocalizarTextoNoMemo(QPlainTextEdit* Memo, const std::string& Termo, bool IgnorarMaiusculas);
    bool CurrentPasswordConfirmed();
    std::string BackupFolder() const;
    void FazerBackup();
    void RestaurarBackup();
    // Asks the new password twice and changes the master password with it;
    // the content file goes under the new password at the same time.
    void ChangePassword();
    void ApplyFontSize(int Points);
    // Zooms when Wheel turns with Ctrl held; returns whether it did (the
    // wheel then scrolls nothing).
    bool ZoomByWheel(const QWheelEvent& Wheel);
    void ShowProtection();
    // The lock (editor/unit2_lock.cpp).
    void CreateLock();
    void Unlocked();

    kestrin::ui::TWindowLayout FWindowLayout;
    bool FFitAfterFirstPaint = false;  // the frame may be known only once on screen

    // The size the zoom works on, in points; may drop to 0 and below.
    int FEditorFontSize = 0;
    int FWheelZoomTurn = 0;  // what Ctrl+wheel turned short of a notch
    std::unique_ptr<kestrin::ui::TMemoAdapter> FMemo;
    std::unique_ptr<kestrin::ui::TSearchMirror> FSearchMirror;  // Memo1's text, folded, for the search
    std::unique_ptr<kestrin::ui::TClipboardGuard> FClipboardGuard;

    int TamanhoFonte = 0;         // editor font size in points, recorded after loading
    int Estado = 0;               // 0 = as loaded or saved; 1 = unsaved changes
    std::string FCaminhoArquivo;  // content file path, set when the window is shown
    bool FCarregando = false;     // true while the content file is being loaded
    bool FLoadPending = false;    // shown, the load waits for the first paint
    // The document's state and every rule about what may be written when.
    kestrin::TDocumentSession FSession;
    std::int32_t UltimaPosicao = 0;  // 1-based caret position of the last hit, 0 = none
    std::string FLastBackupFolder;   // where this run's last backup was written

    std::unique_ptr<kestrin::ui::TLockGuard> FLockGuard;  // when to lock
    kestrin::ui::TLockView* FLockView = nullptr;          // what a locked window shows
    bool FTextDropped = false;      // locked without unsaved changes: the text is loaded again at unlock
    bool FLockWaits = false;        // a lock waits for a load or a dialog to end
    std::uint64_t FLockedFile = 0;  // the content file when the text was dropped (see unit2_lock.cpp)
};

// The editor window, created hidden at start-up.
extern TForm2* Form2;
