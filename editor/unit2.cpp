#include "editor/unit2.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Kestrin"));
    setFixedSize(1280, 720);
}

int TForm2::ShowModal() { return exec(); }
