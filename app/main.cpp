// Start-up: the application object, the login window (main window) and the
// hidden editor window, then the event loop.
#include <QApplication>
#include <QIcon>

#include "app/icons.h"
#include "app/ui_support.h"
#include "editor/unit2.h"
#include "kestrin_config.h"
#include "login/unit1.h"

int main(int argc, char* argv[]) {
    // Layouts are in pixels at 96 dpi; Qt scales windows, controls and fonts
    // by the screen's density (QT_SCALE_FACTOR or the screen's own).
    QApplication Application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral(KESTRIN_ORGANIZATION));
    QApplication::setApplicationName(QStringLiteral(KESTRIN_PRODUCT_NAME));
    QApplication::setApplicationVersion(QStringLiteral(KESTRIN_VERSION));
    QApplication::setWindowIcon(kestrin::ui::ApplicationIcon());

    int exitCode = 0;
    kestrin::ui::RunHandler([&] {
        Form1 = new TForm1();  // decides first-access or login mode
        Form2 = new TForm2(Form1);  // hidden until a login succeeds
        Form1->show();
        Application.exec();
    });
    delete Form1;  // owns Form2
    Form1 = nullptr;
    Form2 = nullptr;
    return exitCode;
}
