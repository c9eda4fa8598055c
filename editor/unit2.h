// The editor window (module unit2).
#pragma once

#include <QDialog>
#include <string>

class TForm2 : public QDialog {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);

    // Shows the window modally; returns when it has closed.
    int ShowModal();

    // The current password: the text typed at a successful login.
    std::string SenhaAtual;
};

// The editor window, created hidden at start-up.
extern TForm2* Form2;
