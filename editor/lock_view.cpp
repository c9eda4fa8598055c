/*
 * Covers a window with a password prompt while it is locked. Cover hides the window's visible
 * direct child controls, keeps them in FHidden and shows this view over the window. Uncover hides
 * the view and shows those controls again. TryUnlock reads and wipes the box, checks the text with
 * IsPassword, and on a match uncovers the window and calls Unlocked.
 */
#include "editor/lock_view.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "platform/memory.h"
#include "ui/temporary_password.h"
#include "ui/ui_support.h"

namespace kestrin::ui {

namespace {

const char* const kLockedText = "Locked. Type the password:";

// The box's text as UTF-8; the conversion's own buffer is wiped before it is
// given back.
std::string TextOf(const QLineEdit& Edit) {
    QByteArray utf8 = Edit.text().toUtf8();
    // The string is built from the bytes before they are zeroed; only the conversion's buffer is
    // wiped here, not the returned string.
    std::string text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    platform::SecureZero(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return text;
}

// Empties the box and wipes the characters it held: this copy, which shares
// the box's buffer, is then its last holder.
void ClearAndWipe(QLineEdit& Edit) {
    QString held = Edit.text();
    // Clearing first leaves held as the sole owner, so data() below writes into that buffer
    // instead of detaching and wiping a fresh copy.
    Edit.clear();
    // size() counts QChar units, so eight characters mean 16 bytes; an empty text is skipped.
    if (!held.isEmpty()) platform::SecureZero(held.data(), static_cast<std::size_t>(held.size()) * sizeof(QChar));
}

}  // namespace

TLockView::TLockView(QWidget& Window, std::function<bool(const std::string&)> IsPassword,
                     std::function<void()> Unlocked, std::function<void()> Exit)
    : QWidget(&Window), FWindow(Window), FIsPassword(std::move(IsPassword)), FUnlocked(std::move(Unlocked)) {
    setObjectName(QStringLiteral("LockView"));
    setAutoFillBackground(true);

    auto* panel = new QWidget(this);
    auto* column = new QVBoxLayout(panel);
    auto* prompt = new QLabel(QString::fromUtf8(kLockedText), panel);
    QFont large = prompt->font();
    large.setPixelSize(19);
    large.setBold(true);
    prompt->setFont(large);
    PasswordBox = new QLineEdit(panel);
    PasswordBox->setEchoMode(QLineEdit::Password);
    PasswordBox->setAccessibleName(QStringLiteral("Password"));
    PasswordBox->setMinimumWidth(320);
    QFont boxFont = PasswordBox->font();
    boxFont.setPixelSize(19);
    PasswordBox->setFont(boxFont);
    prompt->setBuddy(PasswordBox);
    UnlockButton = new QPushButton(QStringLiteral("Unlock"), panel);
    UnlockButton->setAutoDefault(false);
    UnlockButton->setMinimumHeight(40);
    ExitButton = new QPushButton(QStringLiteral("Exit"), panel);
    ExitButton->setAutoDefault(false);
    ExitButton->setMinimumHeight(40);
    column->addWidget(prompt);
    column->addWidget(PasswordBox);
    column->addWidget(UnlockButton);
    column->addSpacing(24);
    column->addWidget(ExitButton);

    auto* centre = new QVBoxLayout(this);
    centre->addStretch();
    centre->addWidget(panel, 0, Qt::AlignHCenter);
    centre->addStretch();

    connect(PasswordBox, &QLineEdit::returnPressed, this, [this] { RunHandler([this] { TryUnlock(); }); });
    connect(UnlockButton, &QPushButton::clicked, this, [this] { RunHandler([this] { TryUnlock(); }); });
    // Exit is not kept as a member; this lambda owns it.
    connect(ExitButton, &QPushButton::clicked, this, [Exit = std::move(Exit)] { RunHandler(Exit); });
    Window.installEventFilter(this);  // follows the window's size
    hide();
}

bool TLockView::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == &FWindow && Event->type() == QEvent::Resize) setGeometry(FWindow.rect());
    return QWidget::eventFilter(Watched, Event);
}

void TLockView::Cover() {
    // A second Cover while covering returns here, so FHidden still lists the controls hidden by
    // the first call and Uncover restores exactly those.
    if (FCovering) return;
    FCovering = true;
    FHidden.clear();
    for (QWidget* control : FWindow.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Controls that are already hidden are not recorded, so Uncover will not show ones that
        // were hidden before the lock; separate windows are left alone.
        if (control == this || control->isWindow() || control->isHidden()) continue;
        control->hide();
        FHidden.push_back(control);
    }
    setGeometry(FWindow.rect());
    show();
    raise();
    PasswordBox->setFocus(Qt::OtherFocusReason);
}

void TLockView::Uncover() {
    FCovering = false;
    hide();
    // FHidden is cleared afterwards, so a second Uncover shows nothing.
    for (QWidget* control : FHidden) control->show();
    FHidden.clear();
}

// As at login: a blank entry is refused first, a wrong one is told.
void TLockView::TryUnlock() {
    TTemporaryPassword typed(TextOf(*PasswordBox));
    // The box is emptied before any check, so each attempt, refused or not, starts from an empty
    // box.
    ClearAndWipe(*PasswordBox);
    if (IsBlank(typed.Value)) {
        Dialogs().ShowMessage("O campo de senha n\xC3\xA3o pode ficar em branco!");
        PasswordBox->setFocus();
        return;
    }
    if (!FIsPassword(typed.Value)) {
        Dialogs().ShowMessage("Senha incorreta! Acesso negado!");
        PasswordBox->setFocus();
        return;
    }
    // Uncover runs before Unlocked, so the callback finds the window's controls shown again.
    Uncover();
    FUnlocked();
}

}  // namespace kestrin::ui
