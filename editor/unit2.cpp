#include "editor/unit2.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "crypto/secure_memory.h"
#include "editor/text_search.h"
#include "storage/before_restore.h"
#include "storage/content_codec.h"
#include "storage/data_folder.h"
#include "storage/password_change.h"
#include "ui/icons.h"
#include "ui/long_work.h"
#include "ui/temporary_password.h"
#include "ui/ui_support.h"

TForm2* Form2 = nullptr;

using kestrin::ui::Dialogs;
using kestrin::ui::IsBlank;
using kestrin::ui::RunHandler;
using kestrin::ui::TTemporaryPassword;

namespace {

constexpr int kEditorFontPx = 13;  // reads as 10 points at 96 dpi
constexpr int kLargeFontPx = 19;
constexpr int kZoomStep = 2;      // points per click
constexpr int kWheelNotch = 120;  // a wheel's notch, in eighths of a degree
constexpr int kAutoSaveIntervalMs = 1500;
// On a screen too small for the layout: the narrowest client area the window
// takes, so that with its frame it fits a screen 640 pixels wide.
constexpr int kSmallestClientWidth = 600;

const char* const kNotSavedText = "The open file has not yet been saved.\r\nDo you want to save the changes?";
const char* const kConfirmRestoreText =
    "Once restored, the backup will REPLACE the current content. Do you want to continue?";
const char* const kPasswordWarningText = "If your file did not open correctly, there was a password error.";
const char* const kNotReadAsItIsText =
    "The document could not be read as it is. The first save keeps a copy of the file as it was.";
const char* const kNotReadAsItIsStatus = "The document could not be read as it is.";
const char* const kRestoreNotTextText = "The file does not open as text with this password. Restore it anyway?";
const char* const kPasswordChangedText = "Password changed! Backups made before keep their old password.";
const char* const kPasswordChangedStatus = "Password changed.";
const char* const kProtectQuestionText =
    "Protect the document with strong encryption? Protected files open only in this version of Kestrin or later.";
const char* const kDerivingStatus = "Deriving the key...";
const char* const kProtectionCompatible = "Protection: compatible (weak)";
const char* const kProtectionStrong = "Protection: strong";
const char* const kProtectionCompatibleTip =
    "The compatible format opens in every Kestrin, but its password falls to fast guessing. "
    "Click to change the password and choose strong protection.";
const char* const kProtectionStrongTip =
    "The document and the master password file are in the protected format: a memory-hard key, and "
    "every change to the files is detected. Click to change the password or the protection.";
const char* const kClipboardStatus = "Clipboard will be cleared in 30 s";
static_assert(kestrin::ui::TClipboardGuard::kClearDelay == std::chrono::seconds(30),
              "kClipboardStatus names the delay");

// Layouts are in pixels at 96 dpi; a point is 96/72 of such a pixel.
int PointsToPixels(int Points) { return static_cast<int>(std::lround(Points * 96.0 / 72.0)); }
int PixelsToPoints(int Pixels) { return static_cast<int>(std::lround(Pixels * 72.0 / 96.0)); }

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// Zoom keys, held with Ctrl (and Shift where the layout needs it for +):
// +1 for plus and =, -1 for minus, 0 for any other key.
int ZoomKeySteps(unsigned short Key, Qt::KeyboardModifiers Shift) {
    if ((Shift & ~(Qt::KeypadModifier | Qt::ShiftModifier)) != Qt::ControlModifier) return 0;
    switch (Key) {
        case kestrin::ui::VK_OEM_PLUS:
        case kestrin::ui::VK_ADD: return 1;
        case kestrin::ui::VK_OEM_MINUS:
        case kestrin::ui::VK_SUBTRACT: return -1;
        default: return 0;
    }
}

QFont LargeFont(const QFont& Base, bool Bold) {
    QFont sized(Base);
    sized.setPixelSize(kLargeFontPx);
    sized.setBold(Bold);
    sized.setFixedPitch(false);
    return sized;
}

}  // namespace

TForm2::TForm2(QWidget* parent)
    : QDialog(parent), FSession(kestrin::ObterCaminhoArquivoKestrin(""), kestrin::ui::MasterKey()) {
    CreateControls();
    FMemo = std::make_unique<kestrin::ui::TMemoAdapter>(*Memo1, [this] { Memo1Change(); });
    FSearchMirror = std::make_unique<kestrin::ui::TSearchMirror>(*Memo1->document());

    // Key preview: the window sees every key before the control with the focus.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

    // Installed after the key preview, so its filter sees copy and cut first.
    FClipboardGuard = std::make_unique<kestrin::ui::TClipboardGuard>();
    FClipboardGuard->Watch(*Memo1);
    FClipboardGuard->Watch(*APesquisa);
    connect(FClipboardGuard.get(), &kestrin::ui::TClipboardGuard::Copied, this,
            [this] { SetStatus(kClipboardStatus); });
    CreateLock();
}

TForm2::~TForm2() {
    // The children go after this body: keep the editor's signals away from
    // a window that is half gone.
    Memo1->disconnect(this);
    FSearchMirror.reset();
    kestrin::SecureClear(SenhaAtual);
}

int TForm2::ShowModal() { return exec(); }

void TForm2::CreateControls() {
    // The layout's icons are read from the resources compiled into kestrin_ui.
    kestrin::ui::RegisterResources();
    setupUi(this);
    SetTitleBarButtons();
    ApplyPixelFonts();
    FitLabelsToTheirText();
    RecordLayout();
    FEditorFontSize = PixelsToPoints(kEditorFontPx);

    TimerAutoSave = new QTimer(this);
    TimerAutoSave->setInterval(kAutoSaveIntervalMs);

    connect(Memo1, &QPlainTextEdit::textChanged, this, [this] { Memo1Change(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
    connect(BitBtn4, &QPushButton::clicked, this, [this] { BitBtn4Click(); });
    connect(BitBtn5, &QPushButton::clicked, this, [this] { BitBtn5Click(); });
    connect(BitBtn6, &QPushButton::clicked, this, [this] { BitBtn6Click(); });
    connect(BitBtn7, &QPushButton::clicked, this, [this] { BitBtn7Click(); });
    connect(BitBtn8, &QPushButton::clicked, this, [this] { BitBtn8Click(); });

    // Which protection the document has, where a user sees it, leading to
    // the change that switches it.
    ProtectionIndicator = new QToolButton(StatusBar1);
    ProtectionIndicator->setObjectName(QStringLiteral("ProtectionIndicator"));
    ProtectionIndicator->setAutoRaise(true);
    ProtectionIndicator->setFocusPolicy(Qt::NoFocus);
    StatusBar1->addPermanentWidget(ProtectionIndicator);
    connect(ProtectionIndicator, &QToolButton::clicked, this, [this] { BitBtn8Click(); });
    ShowProtection();

    FSession.RunLongWork = [this](const std::function<void()>& Work) {
        std::string before;
        kestrin::ui::RunWhileWorking(
            *this, QString::fromUtf8(kDerivingStatus),
            [this, &before](const QString& Word) {
                if (!Word.isEmpty()) before = CurrentStatus();
                SetStatus(Word.isEmpty() ? before : Word.toStdString());
            },
            Work);
    };
}

void TForm2::ShowProtection() {
    const bool strong = FSession.Protected();
    ProtectionIndicator->setText(QString::fromUtf8(strong ? kProtectionStrong : kProtectionCompatible));
    ProtectionIndicator->setToolTip(QString::fromUtf8(strong ? kProtectionStrongTip : kProtectionCompatibleTip));
    ProtectionIndicator->setAccessibleName(ProtectionIndicator->text());
    connect(BitBtn9, &QPushButton::clicked, this, [this] { BitBtn9Click(); });
}

// Window flags are no property a layout file can hold.
void TForm2::SetTitleBarButtons() {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

// Layout files hold font sizes in points only; these are pixels, like the layout itself.
void TForm2::ApplyPixelFonts() {
    QFont editorFont = font();
    editorFont.setPixelSize(kEditorFontPx);
    Memo1->setFont(editorFont);
    APesquisa->setFont(LargeFont(font(), false));
    for (QLabel* label : {Label1, Label2, Label3}) label->setFont(LargeFont(font(), true));
}

// Labels grow to their text: a face wider than the designed one must not cut it.
void TForm2::FitLabelsToTheirText() {
    for (QLabel* label : {Label1, Label2, Label3}) {
        const QSize needed = label->sizeHint();
        label->resize(std::max(label->width(), needed.width()), std::max(label->height(), needed.height()));
    }
}

// ---- window events -------------------------------------------------------

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;  // a restore from the taskbar is no new show
    CentreOnScreen();
    FitToScreen();
    FFitAfterFirstPaint = true;
    FormShow();
}

// The screen is known only once the window is shown, so a layout file cannot place it.
void TForm2::CentreOnScreen() {
    if (const QScreen* display = screen()) {
        move(display->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
}

void TForm2::FitToScreen() {
    const QSize room = kestrin::ui::ClientRoomOnScreen(*this);
    const QSize layout = FWindowLayout.LayoutSize();
    const QSize smallest = FWindowLayout.SmallestSize();
    if (room.width() < layout.width() || room.height() < layout.height()) {
        setMinimumSize(smallest);
        setMaximumSize(layout);
        resize(layout.boundedTo(room).expandedTo(smallest));
        CentreOnScreen();
    }
    kestrin::ui::MoveInsideAvailableArea(*this);
}

void TForm2::RecordLayout() { FWindowLayout.Record(*this, *Memo1, *APesquisa, *StatusBar1, kSmallestClientWidth); }

void TForm2::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceControls();
}

void TForm2::PlaceControls() { FWindowLayout.Place(size()); }

void TForm2::FormShow() {
    RunHandler([&] { abrir(); });
}

void TForm2::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (FFitAfterFirstPaint) {
        // Some window systems tell the frame's size only once the window is
        // on screen: check the fit again with it.
        FFitAfterFirstPaint = false;
        QMetaObject::invokeMethod(
            this, [this] { FitToScreen(); }, Qt::QueuedConnection);
    }
    FormPaint();
}

void TForm2::FormPaint() {
    RunHandler([&] {
        if (!FLoadPending) return;
        FLoadPending = false;
        // Queued: this paint reaches the screen before the load starts.
        QMetaObject::invokeMethod(
            this, [this] { RunHandler([&] { LoadContent(); }); }, Qt::QueuedConnection);
    });
}

// The window has no cancel button: Esc (which a dialog takes as a reject)
// does nothing. It closes through close() only, and so through the close query.
void TForm2::reject() {}

void TForm2::closeEvent(QCloseEvent* event) {
    // A key is being derived: the window closes once that is done.
    if (kestrin::ui::IsWorking(*this)) {
        event->ignore();
        return;
    }
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    FormClose();
}

void TForm2::FormCloseQuery(bool& CanClose) {
    const bool asked = CanClose;
    CanClose = false;  // an error on the way keeps the window open
    RunHandler([&] {
        bool mayClose = asked;
        if (Estado == 1) {
            const int Resposta = Dialogs().ApplicationMessageBox(kNotSavedText, "Attention",
                                                                 kestrin::kBoxQuestionIcon | kestrin::kBoxYesNoCancel);
            switch (Resposta) {
                case kestrin::mrYes: mayClose = SalvarArquivo(); break;
                case kestrin::mrNo: mayClose = true; break;
                case kestrin::mrCancel: mayClose = false; break;
                default: break;
            }
        }
        CanClose = mayClose;
    });
}

void TForm2::FormClose() {
    RunHandler([&] { kestrin::ui::Terminate(); });
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel && ZoomByWheel(*static_cast<QWheelEvent*>(event))) return true;
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* keyEvent = static_cast<QKeyEvent*>(event);

    unsigned short Key = kestrin::ui::VirtualKey(*keyEvent);
    if (Key != 0) {
        FormKeyDown(Key, keyEvent->modifiers());
        if (Key == 0) return true;
        if (watched == APesquisa) {
            APesquisaKeyDown(Key, keyEvent->modifiers());
            if (Key == 0) return true;
        }
    }

    // Enter on a focused button clicks it, as Space does.
    if (auto* button = qobject_cast<QPushButton*>(watched);
        button != nullptr && Key == kestrin::ui::VK_RETURN &&
        (keyEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        button->click();
        return true;
    }

    // Shift+Enter in the editor would insert U+2028, a break inside the line
    // that the file would keep as a character: insert a real line break.
    if (watched == Memo1 && keyEvent->matches(QKeySequence::InsertLineSeparator)) {
        RunHandler([&] {
            QTextCursor cursor = Memo1->textCursor();
            cursor.insertText(QStringLiteral("\n"));
            Memo1->setTextCursor(cursor);
            Memo1->ensureCursorVisible();
        });
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TForm2::FormKeyDown(unsigned short& Key, Qt::KeyboardModifiers Shift) {
    RunHandler([&] {
        // Locked, no command runs: the lock's own box takes the keys.
        if (IsLocked()) return;
        // Ctrl alone: AltGr arrives as Ctrl+Alt and types letters on many layouts.
        const bool ctrlOnly = (Shift & ~Qt::KeypadModifier) == Qt::ControlModifier;
        if (Key == kestrin::ui::VK_L && ctrlOnly) {
            Key = 0;
            LockWindow();
        } else if (Key == kestrin::ui::VK_F3) {
            Key = 0;
            LocalizarTextoNoMemo(Memo1, APesquisa->text().toStdString(), true);
        } else if (Key == kestrin::ui::VK_F2 || (Key == kestrin::ui::VK_S && ctrlOnly)) {
            // The button's caption promises F2; Ctrl+S is the save key people expect.
            Key = 0;
            SalvarArquivoAgora();
        } else if (Key == kestrin::ui::VK_F && ctrlOnly) {
            // The find key people expect: a new term replaces the whole old one.
            Key = 0;
            APesquisa->setFocus(Qt::ShortcutFocusReason);
            APesquisa->selectAll();
        } else if (const int steps = ZoomKeySteps(Key, Shift); steps != 0) {
            Key = 0;
            ApplyFontSize(FEditorFontSize + steps * kZoomStep);
        } else if ((Key == kestrin::ui::VK_0 || Key == kestrin::ui::VK_NUMPAD0) && ctrlOnly) {
            Key = 0;
            ApplyFontSize(PixelsToPoints(kEditorFontPx));
        }
    });
}

// Ctrl+wheel zooms by the buttons' step, one step a notch; a wheel that turns
// in smaller steps (a touchpad) zooms once its turns add up to a notch.
bool TForm2::ZoomByWheel(const QWheelEvent& Wheel) {
    if ((Wheel.modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier) return false;
    RunHandler([&] {
        FWheelZoomTurn += Wheel.angleDelta().y();
        const int notches = FWheelZoomTurn / kWheelNotch;
        FWheelZoomTurn -= notches * kWheelNotch;
        if (notches != 0) ApplyFontSize(FEditorFontSize + notches * kZoomStep);
    });
    return true;
}

// ---- opening, status, change tracking -------------------------------------

std::string TForm2::GetCaminhoConteudo() const {
    return kestrin::ObterCaminhoArquivoKestrin(kestrin::ARQUIVO_CONTEUDO);
}

// Opens the window on the content file: says "Loading..." and leaves the
// load itself to LoadContent, which runs once the window has been
// painted, so that a large document is not loaded behind a window that is
// not on screen yet. Until the load has run, FCarregando keeps the Save
// command from writing the design text over the file.
void TForm2::abrir() {
    Estado = 0;
    FLoadPending = false;
    FSession.SetPassword(SenhaAtual);
    ShowProtection();
    FCaminhoArquivo = FSession.ContentPath();
    // The design text needs no scroll bar, so none shows yet; one shows as
    // soon as the text needs it, typed, pasted, restored or loaded. Set before
    // a load's text goes in: set after it, it would make the editor lay the
    // whole wrapped document out a second time.
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    if (!kestrin::FileExists(FCaminhoArquivo)) {
        SetStatus("New file not saved.");
        return;
    }
    FCarregando = true;
    SetStatus("Loading...");
    FLoadPending = true;
    update();  // the load waits for a paint: make sure one comes
}

void TForm2::LoadContent() {
    // Hidden again before its turn: the next show loads.
    if (!isVisible()) return;
    struct TLoadEnd {
        bool& Flag;
        ~TLoadEnd() { Flag = false; }
    } loadEnd{FCarregando};

    // Word wrap goes in before the text, as the scroll bars did (abrir).
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto result = kestrin::TLoadResult::Failed;
    // An error opening the file gets its error box here, so that the word
    // about the document follows it.
    RunHandler([&] { result = FSession.Load(*FMemo, Dialogs()); });
    if (result != kestrin::TLoadResult::Failed) {
        TamanhoFonte = FEditorFontSize;
        Fonteatual->setText(QString::number(FEditorFontSize));
    }
    if (!FSession.HoldsFileAsItIs()) {
        // The save that would replace the file keeps it first.
        SetStatus(kNotReadAsItIsStatus);
        Dialogs().ShowMessage(kNotReadAsItIsText);
        return;
    }
    SetStatus("Ready!");
}

void TForm2::SetStatus(const std::string& AMensagem) {
    StatusBar1->showMessage(Q(AMensagem));
    // Paint now: the text must be on screen while the caller still works.
    StatusBar1->repaint();
}

std::string TForm2::CurrentStatus() const { return StatusBar1->currentMessage().toStdString(); }

void TForm2::Memo1Change() {
    RunHandler([&] {
        if (FCarregando) return;
        SetStatus("Changed (waiting to save...)");
        Estado = 1;
        TimerAutoSave->stop();
        TimerAutoSave->start();
    });
}

// ---- saving and closing -----------------------------------------------------

void TForm2::BitBtn3Click() {
    RunHandler([&] { SalvarArquivoAgora(); });
}

void TForm2::SalvarArquivoAgora() {
    if (FCaminhoArquivo.empty() || FCarregando) return;
    if (!WriteContent()) return;
    SetStatus("Salvo automaticamente às " + QTime::currentTime().toString(QStringLiteral("hh:mm:ss")).toStdString());
    Estado = 0;
}

bool TForm2::SalvarArquivo() { return WriteContent(); }

bool TForm2::WriteContent() {
    const std::string previousStatus = CurrentStatus();
    SetStatus("Saving...");
    kestrin::TSaveResult result;
    try {
        result = FSession.Save(*FMemo, Dialogs());
    } catch (...) {
        SetStatus(previousStatus);
        throw;
    }
    if (result != kestrin::TSaveResult::Written) {
        // Nothing was written: the document still holds what it held.
        SetStatus(previousStatus);
        return false;
    }
    return true;
}

void TForm2::BitBtn4Click() {
    RunHandler([&] { close(); });
}

// ---- zoom -------------------------------------------------------------------

void TForm2::ApplyFontSize(int Points) {
    FEditorFontSize = Points;
    // Sizes of 0 and below are kept and shown; the editor draws them at 1 pixel.
    QFont sized = Memo1->font();
    sized.setPixelSize(std::max(1, PointsToPixels(Points)));
    Memo1->setFont(sized);
    Fonteatual->setText(QString::number(FEditorFontSize));
}

void TForm2::BitBtn1Click() {
    RunHandler([&] { ApplyFontSize(FEditorFontSize + kZoomStep); });
}

void TForm2::BitBtn2Click() {
    RunHandler([&] { ApplyFontSize(FEditorFontSize - kZoomStep); });
}

// ---- search -----------------------------------------------------------------

void TForm2::APesquisaKeyDown(unsigned short& Key, Qt::KeyboardModifiers /*Shift*/) {
    RunHandler([&] {
        if (Key == kestrin::ui::VK_RETURN) {
            Key = 0;
            LocalizarTextoNoMemo(Memo1, APesquisa->text().toStdString(), true);
        }
    });
}

void TForm2::BitBtn5Click() {
    RunHandler([&] { LocalizarTextoNoMemo(Memo1, APesquisa->text().toStdString(), true); });
}

void TForm2::LocalizarTextoNoMemo(QPlainTextEdit* Memo, const std::string& Termo, bool IgnorarMaiusculas) {
    if (IsBlank(Termo)) {
        Dialogs().ShowMessage("Type a word to search.");
        return;
    }
    // The editor's own text is kept folded beside it; any other case takes
    // a fresh copy.
    QString copy;
    if (Memo != Memo1 || !IgnorarMaiusculas) {
        copy = Memo->document()->toRawText();
        if (IgnorarMaiusculas) kestrin::ui::UpperCaseAscii(copy);
    }
    const QString& TextoCompleto = copy.isNull() ? FSearchMirror->Text() : copy;
    QString TermoBusca = Q(Termo);
    const bool canOccur = kestrin::ui::PrepareSearchTerm(TermoBusca, IgnorarMaiusculas);

    qint64 PosicaoEncontrada = 0;
    if (canOccur) {
        qint64 InicioBusca = qint64{UltimaPosicao} + 1;
        PosicaoEncontrada = kestrin::ui::PositionOf(TextoCompleto, TermoBusca, InicioBusca);
        if (PosicaoEncontrada == 0 && InicioBusca > 1) {
            InicioBusca = 1;  // wrap around, silently
            PosicaoEncontrada = kestrin::ui::PositionOf(TextoCompleto, TermoBusca, InicioBusca);
        }
    }

    if (PosicaoEncontrada > 0) {
        Memo->setFocus();
        // Positions are the editor's caret positions: the selection covers
        // exactly the occurrence.
        QTextCursor cursor(Memo->document());
        cursor.setPosition(static_cast<int>(PosicaoEncontrada - 1));
        cursor.setPosition(static_cast<int>(PosicaoEncontrada - 1 + TermoBusca.size()), QTextCursor::KeepAnchor);
        Memo->setTextCursor(cursor);
        Memo->ensureCursorVisible();
        UltimaPosicao = static_cast<std::int32_t>(PosicaoEncontrada);
    } else {
        UltimaPosicao = 0;
        Dialogs().ShowMessage("Termo \"" + Termo + "\" não encontrado.");
    }
}

// ---- backup and restore -------------------------------------------------------

void TForm2::BitBtn6Click() {
    RunHandler([&] {
        // Also when the editor does not hold the document as it is: the
        // first save keeps the file, a backup would not.
        if (!FSession.MayBackUp(Estado == 1)) {
            Dialogs().ShowMessage("Save the file first!");
            return;
        }
        if (!CurrentPasswordConfirmed()) return;
        FazerBackup();
    });
}

// The Backup command asks for the current password again, and the password
// change asks the same way.
bool TForm2::CurrentPasswordConfirmed() {
    TTemporaryPassword Senhadigitada(Dialogs().PasswordBox("Atentication", "Type the password:"));
    if (!FSession.IsPassword(Senhadigitada.Value)) {
        Dialogs().ApplicationMessageBox("Senha incorreta!", "Acesso não permitido", kestrin::kBoxErrorIcon);
        return false;
    }
    return true;
}

// The file dialogs of Backup and Restore open where the user keeps backups:
// the folder of this run's last backup, else the Documents folder (the
// working folder may be the program's own, where the user cannot write).
std::string TForm2::BackupFolder() const {
    return FLastBackupFolder.empty() ? kestrin::ui::DocumentsFolder() : FLastBackupFolder;
}

void TForm2::FazerBackup() {
    std::string fileName;
    if (!Dialogs().SaveFileDialog("Backup", BackupFolder(), fileName)) return;
    if (FSession.Backup(*FMemo, fileName, Dialogs()) == kestrin::TSaveResult::Written)
        FLastBackupFolder = QDir::toNativeSeparators(QFileInfo(Q(fileName)).absolutePath()).toStdString();
}

void TForm2::BitBtn7Click() {
    RunHandler([&] {
        if (Estado == 1) {
            Dialogs().ShowMessage("Save the file first!");
            return;
        }
        const int Resposta = Dialogs().MessageDlg("Confirmation", kConfirmRestoreText);
        if (Resposta != kestrin::mrYes) return;
        TTemporaryPassword Senhadigitada(Dialogs().PasswordBox("Atentication", "Type the actual password:"));
        if (!FSession.IsPassword(Senhadigitada.Value)) {
            Dialogs().ApplicationMessageBox("Wrong password!", "Access denied!", kestrin::kBoxErrorIcon);
            return;
        }
        kestrin::SecureClear(Senhadigitada.Value);
        RestaurarBackup();
    });
}

void TForm2::RestaurarBackup() {
    TTemporaryPassword Senhadigitada(Dialogs().PasswordBox("Atentication", "Type the password for the restaured file"));
    std::string fileName;
    if (!Dialogs().OpenFileDialog("Restore", BackupFolder(), fileName)) return;
    // An error opening the file gets its error box here, so that the hint
    // about the password follows every attempt that reached the codec.
    // A file that is not text (another password, another program) replaces
    // the text only when the user says so.
    const auto restoreAnyway = [] {
        return Dialogs().ApplicationMessageBox(
                   kRestoreNotTextText, "Confirmation",
                   kestrin::kBoxQuestionIcon | kestrin::kBoxYesNo | kestrin::kBoxSecondButtonDefault) == kestrin::mrYes;
    };
    auto result = kestrin::TLoadResult::Failed;
    RunHandler([&] {
        result = FSession.Restore(*FMemo, fileName, Senhadigitada.Value, Dialogs(), kestrin::text::BestTextKernel(),
                                  restoreAnyway);
    });
    kestrin::SecureClear(Senhadigitada.Value);
    // A protected file that did not open has said why already.
    if (result == kestrin::TLoadResult::Refused) return;
    Dialogs().ShowMessage(kPasswordWarningText);
}

// ---- changing the master password ------------------------------------------------

void TForm2::BitBtn8Click() {
    RunHandler([&] {
        // Until the load has run the editor holds the design text, not the document.
        if (FCarregando) return;
        if (!FSession.MayChangePassword(Estado == 1)) {
            Dialogs().ShowMessage("Save the file first!");
            return;
        }
        if (!CurrentPasswordConfirmed()) return;
        ChangePassword();
    });
}

void TForm2::ChangePassword() {
    TTemporaryPassword newPassword(Dialogs().PasswordBox("Password", "New password:"));
    if (IsBlank(newPassword.Value)) {
        Dialogs().ShowMessage("O campo de senha não pode ficar em branco!");
        return;
    }
    TTemporaryPassword repeated(Dialogs().PasswordBox("Password", "Type the new password again:"));
    if (IsBlank(repeated.Value)) {
        Dialogs().ShowMessage("Please retype the password");
        return;
    }
    if (repeated.Value != newPassword.Value) {  // byte for byte, case-sensitive
        Dialogs().ShowMessage("Not equals. Type again.");
        return;
    }

    // The protection goes with the password; the default keeps the present one.
    const int protect =
        Dialogs().ApplicationMessageBox(kProtectQuestionText, "Password",
                                        kestrin::kBoxQuestionIcon | kestrin::kBoxYesNoCancel |
                                            (FSession.Protected() ? 0 : kestrin::kBoxSecondButtonDefault));
    if (protect != kestrin::mrYes && protect != kestrin::mrNo) return;

    // Thrown: not committed, the old password holds (the error box says why).
    const kestrin::TPasswordChangeOutcome outcome =
        FSession.ChangePassword(*FMemo, newPassword.Value, protect == kestrin::mrYes);
    ShowProtection();
    kestrin::SecureClear(SenhaAtual);  // an assignment could leave the old one in a freed buffer
    SenhaAtual = newPassword.Value;
    emit PasswordChanged();
    // Committed but not finished: the new password holds, and the next start
    // (or save) finishes the change.
    if (!outcome.Finished) kestrin::ui::ShowExceptionBox(outcome.Problem);
    Dialogs().ShowMessage(kPasswordChangedText);
    SetStatus(kPasswordChangedStatus);
}
