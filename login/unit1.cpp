#include "login/unit1.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <stdexcept>

#include "crypto/secure_memory.h"
#include "editor/unit2.h"
#include "platform/memory.h"
#include "storage/data_folder.h"
#include "storage/document_session.h"
#include "storage/master_password_file.h"
#include "storage/protected_format.h"
#include "ui/icons.h"
#include "ui/long_work.h"
#include "ui/temporary_password.h"
#include "ui/ui_support.h"

TForm1* Form1 = nullptr;

using kestrin::ui::IsBlank;
using kestrin::ui::TTemporaryPassword;

namespace {

// The box's text as UTF-8. The conversion's own buffer is wiped before it is
// given back: the text is usually a password.
std::string TextOf(const QLineEdit* Edit) {
    QByteArray utf8 = Edit->text().toUtf8();
    std::string text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    kestrin::platform::SecureZero(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return text;
}

void ShowMessage(const char* Text) { kestrin::ui::Dialogs().ShowMessage(Text); }

// Empties the box and wipes the characters it held: the box lets its buffer
// go unwiped, and this copy, which shares that buffer, is then its last holder.
void ClearAndWipe(QLineEdit* Edit) {
    QString held = Edit->text();
    Edit->clear();
    if (!held.isEmpty())
        kestrin::platform::SecureZero(held.data(), static_cast<std::size_t>(held.size()) * sizeof(QChar));
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    // The layout's icons are read from the resources compiled into kestrin_ui.
    kestrin::ui::RegisterResources();
    setupUi(this);
    SetTitleBarButtons();
    SizeLabelsToTheirText();

    connect(BitBtn1, &QPushButton::clicked, this,
            [this] { kestrin::ui::RunHandler([this] { BitBtn1Click(BitBtn1); }); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { kestrin::ui::RunHandler([this] { Button1Click(Button1); }); });
    Edit1->installEventFilter(this);

    FormCreate(this);
}

// Window flags are no property a layout file can hold.
void TForm1::SetTitleBarButtons() {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
}

// A label's size is its text's in the font in use, which a layout file cannot know.
void TForm1::SizeLabelsToTheirText() {
    for (QLabel* label : {Label1, Label2, Label3}) label->adjustSize();
}

TForm1::~TForm1() {
    if (Form1 == this) Form1 = nullptr;
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == Edit1 && Event->type() == QEvent::KeyPress) {
        const auto& keyEvent = static_cast<const QKeyEvent&>(*Event);
        unsigned short key = kestrin::ui::VirtualKey(keyEvent);
        if (key != 0) {
            kestrin::ui::RunHandler([&] { Edit1KeyDown(Edit1, key, keyEvent.modifiers()); });
            if (key == 0) return true;  // handled: the key goes no further
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TForm1::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    if (FShownOnce) return;
    FShownOnce = true;
    kestrin::ui::RunHandler([this] {
        CentreOnScreen();
        Button1->setFocus(Qt::OtherFocusReason);
    });
}

// The screen is known only once the window is shown, so a layout file cannot
// place it. A screen with less room than the window makes it smaller (the
// controls keep their places): the window stays inside the available area.
void TForm1::CentreOnScreen() {
    if (!isWindow()) return;
    const QSize room = kestrin::ui::ClientRoomOnScreen(*this);
    if (room.width() < width() || room.height() < height()) resize(size().boundedTo(room));
    if (const QScreen* display = screen()) {
        const QRect area = display->availableGeometry();
        const QSize frame = frameGeometry().size();
        move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
    }
    kestrin::ui::MoveInsideAvailableArea(*this);
}

void TForm1::FormCreate(QObject* /*Sender*/) {
    if (kestrin::FileExists(GetCaminhoArquivo())) {
        FModoCadastro = false;
        setWindowTitle(QStringLiteral("Kestrin - Login"));
        BitBtn1->setText(QStringLiteral("Enter"));
        Label3->hide();
        Edit2->hide();
        Label2->hide();
    } else {
        FModoCadastro = true;
        setWindowTitle(QStringLiteral("Kestrin - First Access - Save"));
        BitBtn1->setText(QStringLiteral("Save"));
        Label3->show();
    }
    BitBtn1->setAccessibleName(BitBtn1->text());
}

void TForm1::BitBtn1Click(QObject* /*Sender*/) {
    TTemporaryPassword password(TextOf(Edit1));
    if (IsBlank(password.Value)) {
        ShowMessage("O campo de senha n\xC3\xA3o pode ficar em branco!");
        Edit1->setFocus();
        return;
    }
    if (!FModoCadastro) {
        TentaEntrar();
        return;
    }
    TTemporaryPassword repeated(TextOf(Edit2));
    if (IsBlank(repeated.Value)) {
        ShowMessage("Please retype the password");
        Edit2->setFocus();
        return;
    }
    if (password.Value != repeated.Value) {  // byte for byte, case-sensitive
        ShowMessage("Not equals. Type again.");
        Edit2->clear();
        Edit2->setFocus();
        return;
    }
    // A password change that an earlier run committed is finished before
    // any password is stored (thrown: nothing is stored, the box says why).
    kestrin::TDocumentSession::FinishEarlierChange(ObterCaminhoArquivoKestrin(""));
    SalvarSenha(password.Value);
    ShowMessage("Password saved! Please re-open the app!");
    kestrin::ui::Terminate();
}

void TForm1::Edit1KeyDown(QObject* Sender, unsigned short& Key, Qt::KeyboardModifiers /*Shift*/) {
    if (Key != kestrin::ui::VK_RETURN) return;
    Key = 0;
    if (FModoCadastro)
        BitBtn1Click(Sender);
    else
        TentaEntrar();
}

void TForm1::Button1Click(QObject* /*Sender*/) { close(); }

void TForm1::closeEvent(QCloseEvent* Event) {
    // A key is being derived: the window closes once that is done.
    if (kestrin::ui::IsWorking(*this)) {
        Event->ignore();
        return;
    }
    QWidget::closeEvent(Event);
}

void TForm1::TentaEntrar() {
    // A password change that an earlier run committed is finished first, so
    // that the password compared is the one the files are under. While it
    // cannot be finished nobody logs in: the box says why, and the next try
    // tries again.
    kestrin::TDocumentSession::FinishEarlierChange(ObterCaminhoArquivoKestrin(""));
    if (Form2 == nullptr) throw std::logic_error("The editor window does not exist");
    TTemporaryPassword typed(TextOf(Edit1));
    bool admitted = false;
    if (kestrin::TDocumentSession::IsProtectedFolder(ObterCaminhoArquivoKestrin(""))) {
        // The key is derived here, once, and serves the editor's session.
        const kestrin::TProtectedStatus status = Form2->Session().LogInProtected(typed.Value, [this](const auto& Work) {
            kestrin::ui::RunWhileWorking(
                *this, QStringLiteral("Checking the password..."), [this](const QString& Word) { SayWorking(Word); },
                Work);
        });
        if (status != kestrin::TProtectedStatus::Opened && status != kestrin::TProtectedStatus::WrongPassword) {
            // A file that cannot be taken is no wrong password: say what it is.
            ShowMessage(kestrin::ProtectedStatusMessage(status).c_str());
            return;
        }
        admitted = status == kestrin::TProtectedStatus::Opened;
    } else {
        TTemporaryPassword SenhaDescriptografada(LerSenha());
        // An empty stored password (no file, or a length of 0 or less) opens
        // nothing, not even an empty entry.
        admitted = !SenhaDescriptografada.Value.empty() && typed.Value == SenhaDescriptografada.Value;
    }
    if (admitted) {
        Form2->SenhaAtual = typed.Value;
        // After a change the old password typed here is no longer needed.
        const QMetaObject::Connection cleared =
            connect(Form2, &TForm2::PasswordChanged, this, [this] { ClearAndWipe(Edit1); });
        Form2->ShowModal();
        disconnect(cleared);
        return;
    }
    ShowMessage("Senha incorreta! Acesso negado!");
    Edit1->clear();
    Edit1->setFocus();
}

// The word shows where the first access greets the user, while the window works.
void TForm1::SayWorking(const QString& Word) {
    Label3->setText(Word);
    Label3->adjustSize();
    Label3->setVisible(!Word.isEmpty() || FModoCadastro);
    Label3->repaint();
}

void TForm1::SalvarSenha(const std::string& ASenha) {
    kestrin::WritePasswordFile(GetCaminhoArquivo(), ASenha, kestrin::ui::MasterKey());
}

std::string TForm1::LerSenha() { return kestrin::ReadPasswordFile(GetCaminhoArquivo(), kestrin::ui::MasterKey()); }

std::string TForm1::GetCaminhoArquivo() { return ObterCaminhoArquivoKestrin(kestrin::ARQUIVO_SENHA); }

std::string TForm1::ObterCaminhoArquivoKestrin(const std::string& ANomeArquivo) {
    return kestrin::ObterCaminhoArquivoKestrin(ANomeArquivo);
}
