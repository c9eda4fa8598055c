// The login window (module unit1).
#pragma once

#include <QWidget>

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
};

// The login window, created first: the application's main window.
extern TForm1* Form1;
