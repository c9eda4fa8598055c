// The login window (module unit1): first access (store a new master
// password) or login (compare with the stored one and open the editor).
#pragma once

#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, at fixed positions (pixels at 96 dpi; Qt scales them).
    QPushButton* BitBtn1;  // the action button: "Save" or "Enter"
    QPushButton* Button1;  // "Exit"
    QLineEdit* Edit1;      // the password
    QLineEdit* Edit2;      // the password again (first access only)
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    void FormCreate(QObject* Sender);
    void BitBtn1Click(QObject* Sender);
    void Edit1KeyDown(QObject* Sender, unsigned short& Key, Qt::KeyboardModifiers Shift);
    void Button1Click(QObject* Sender);

    void TentaEntrar();
    void SalvarSenha(const std::string& ASenha);
    std::string LerSenha();
    std::string GetCaminhoArquivo();
    std::string ObterCaminhoArquivoKestrin(const std::string& ANomeArquivo);
    std::string ObterPastaLocalAppData();

    bool FModoCadastro = false;  // first-access mode; decided once by FormCreate
    bool FJaMostrado = false;    // the first show (centring, focus) is done
};

// The login window, created first: the application's main window.
extern TForm1* Form1;
