// What the locked editor window shows: a panel over its whole client area
// (the document, the search box, the buttons and the status bar are hidden
// behind it; the title stays) with a password box and "Unlock".
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrin::ui {

class TLockView : public QWidget {
    Q_OBJECT

public:
    // IsPassword checks a typed password (the window's document session's
    // check); Unlocked runs once the right one was typed, the view hidden.
    TLockView(QWidget& Window, std::function<bool(const std::string&)> IsPassword, std::function<void()> Unlocked,
              std::function<void()> Exit);

    // Hides the window's other controls behind the panel and asks for the password.
    void Cover();
    bool Covering() const { return FCovering; }

    QLineEdit* PasswordBox = nullptr;
    QPushButton* UnlockButton = nullptr;
    QPushButton* ExitButton = nullptr;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void TryUnlock();
    void Uncover();

    QWidget& FWindow;
    std::function<bool(const std::string&)> FIsPassword;
    std::function<void()> FUnlocked;
    bool FCovering = false;
    std::vector<QWidget*> FHidden;  // what Cover hid and Uncover shows again
};

}  // namespace kestrin::ui
