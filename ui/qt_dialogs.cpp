#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "platform/memory.h"
#include "ui/ui_support.h"

namespace kestrin::ui {

namespace {

// Texts carry CR LF breaks; Qt draws a lone CR as a glyph, so show LF only.
QString ForDisplay(const std::string& text) {
    QString s = QString::fromStdString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

// The window a box belongs to, so that it opens above it and not behind
// other applications' windows or as a window of its own. A modal window (the
// editor, or a box over it) blocks every other one: it is the one asking.
// The active window is null while another application is active; Kestrin
// then has one window of its own on screen, the one asking.
QWidget* ActiveParent() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (window->isVisible() && (type == Qt::Window || type == Qt::Dialog)) return window;
    }
    return nullptr;
}

QString Title() { return QString::fromStdString(ApplicationTitle()); }

// Texts are shown as they stand: a path or message that happens to look like
// HTML is not rendered as markup.
void ShowAsPlainText(QMessageBox& box) { box.setTextFormat(Qt::PlainText); }

}  // namespace

void QtDialogs::ShowMessage(const std::string& Text) {
    QMessageBox box(QMessageBox::NoIcon, Title(), ForDisplay(Text), QMessageBox::Ok, ActiveParent());
    ShowAsPlainText(box);
    box.exec();
}

int QtDialogs::ApplicationMessageBox(const std::string& Text, const std::string& Caption, int Flags) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if ((Flags & 0xF0) == kBoxErrorIcon) icon = QMessageBox::Critical;
    if ((Flags & 0xF0) == kBoxQuestionIcon) icon = QMessageBox::Question;
    const bool yesNoCancel = (Flags & 0x0F) == kBoxYesNoCancel;
    QMessageBox box(icon, ForDisplay(Caption), ForDisplay(Text),
                    yesNoCancel ? (QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) : QMessageBox::Ok,
                    ActiveParent());
    ShowAsPlainText(box);
    if (yesNoCancel) box.setEscapeButton(QMessageBox::Cancel);
    if ((Flags & 0x0F) == kBoxYesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    if ((Flags & 0xF00) == kBoxSecondButtonDefault) box.setDefaultButton(QMessageBox::No);
    switch (box.exec()) {
        case QMessageBox::Yes: return mrYes;
        case QMessageBox::No: return mrNo;
        case QMessageBox::Cancel: return mrCancel;
        default: return yesNoCancel ? mrCancel : mrOk;
    }
}

int QtDialogs::MessageDlg(const std::string& Caption, const std::string& Text) {
    QMessageBox box(QMessageBox::Question, ForDisplay(Caption), ForDisplay(Text), QMessageBox::Yes | QMessageBox::No,
                    ActiveParent());
    ShowAsPlainText(box);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes ? mrYes : mrNo;
}

std::string QtDialogs::PasswordBox(const std::string& Caption, const std::string& Prompt) {
    QInputDialog dialog(ActiveParent());
    dialog.setWindowTitle(ForDisplay(Caption));
    dialog.setLabelText(ForDisplay(Prompt));
    dialog.setTextEchoMode(QLineEdit::Password);
    if (auto* label = dialog.findChild<QLabel*>()) label->setTextFormat(Qt::PlainText);
    // One object, returned from one place, is built in the caller's own:
    // a move out of a local would copy a short password's bytes and leave
    // them behind in this frame.
    std::string typed;
    if (dialog.exec() == QDialog::Accepted) {
        // The conversion's own buffer is wiped before it is given back.
        QByteArray utf8 = dialog.textValue().toUtf8();
        typed.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        platform::SecureZero(utf8.data(), static_cast<std::size_t>(utf8.size()));
        // Do not leave the typed password in the dialog's line edit.
        if (auto* edit = dialog.findChild<QLineEdit*>()) edit->clear();
    }
    return typed;
}

bool QtDialogs::SaveFileDialog(const std::string& Caption, const std::string& StartFolder, std::string& FileName) {
    // The dialog asks before it names an existing file: answering No keeps
    // the file and returns to the dialog.
    const QString chosen =
        QFileDialog::getSaveFileName(ActiveParent(), ForDisplay(Caption), QString::fromStdString(StartFolder));
    if (chosen.isEmpty()) return false;
    FileName = chosen.toStdString();
    return true;
}

bool QtDialogs::OpenFileDialog(const std::string& Caption, const std::string& StartFolder, std::string& FileName) {
    QFileDialog dialog(ActiveParent(), ForDisplay(Caption), QString::fromStdString(StartFolder));
    dialog.setFileMode(QFileDialog::AnyFile);  // a name that does not exist is accepted
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    FileName = dialog.selectedFiles().first().toStdString();
    return true;
}

bool QtDialogs::ErrorBox(const std::string& Caption, const std::string& Text) {
    QMessageBox box(QMessageBox::Critical, ForDisplay(Caption), ForDisplay(Text), QMessageBox::Ok | QMessageBox::Abort,
                    ActiveParent());
    ShowAsPlainText(box);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Abort;
}

}  // namespace kestrin::ui
