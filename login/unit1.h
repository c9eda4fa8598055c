// The login window (module unit1): first access (store a new master
// password) or login (compare with the stored one and open the editor).
#pragma once

#include <QWidget>
#include <string>

#include "login/ui_unit1.h"

// The controls come from the layout (login/unit1.ui), at fixed positions in
// pixels at 96 dpi (Qt scales them; they do not follow a resize), and are
// public members: BitBtn1 (the action button, "Save" or "Enter"), Button1
// ("Exit"), Edit1 (the password), Edit2 (the password again, first access
// only), Label1 to Label3. The layout also holds the tab order.
class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    // What the layout file cannot express.
    void SetTitleBarButtons();
    void SizeLabelsToTheirText();
    void CentreOnScreen();
    void FormCreate(QObject* Sender);
    void BitBtn1Click(QObject* Sender);
    void Edit1KeyDown(QObject* Sender, unsigned short& Key, Qt::KeyboardModifiers Shift);
    void Button1Click(QObject* Sender);

    void TentaEntrar();
    // Shows Word while the window works (a key derivation); empty: done.
    void SayWorking(const QString& Word);
    void SalvarSenha(const std::string& ASenha);
    std::string LerSenha();
    std::string GetCaminhoArquivo();
    std::string ObterCaminhoArquivoKestrin(const std::string& ANomeArquivo);

    bool FModoCadastro = false;  // first-access mode; decided once by FormCreate
    bool FShownOnce = false;     // the first show (centring, focus) is done
};

// The login window, created first: the application's main window.
extern TForm1* Form1;
