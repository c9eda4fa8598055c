// Start-up: the application object, the login window (main window) and the
// hidden editor window, then the event loop.
#include <QApplication>
#include <QGuiApplication>

#include <memory>

#include "app/single_instance.h"
#include "editor/unit2.h"
#include "kestrin_config.h"
#include "login/unit1.h"
#include "platform/freed_memory.h"
#include "platform/memory.h"
#include "storage/data_folder.h"
#include "ui/icons.h"
#include "ui/ui_support.h"
#include "ui/window_privacy.h"

int main(int argc, char* argv[]) {
    // Before any secret exists: no core dumps (or, on Windows, no heap in
    // crash reports), so a crash cannot write the password or text to disk.
    kestrin::platform::HardenProcess();
    // Before any secret exists either: what the toolkit lets go of the text
    // and of the passwords (its editor's buffers, its line layouts) is
    // zeroed as it goes.
    kestrin::platform::WipeFreedMemory();
    // Layouts are in pixels at 96 dpi; Qt scales windows, controls and fonts
    // by the screen's density (or QT_SCALE_FACTOR), without rounding the
    // factor, so 144 dpi gives exactly one and a half times the layout.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication Application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral(KESTRIN_ORGANIZATION));
    QApplication::setApplicationName(QStringLiteral(KESTRIN_PRODUCT_NAME));
    QApplication::setApplicationVersion(QStringLiteral(KESTRIN_VERSION));
    QApplication::setWindowIcon(kestrin::ui::ApplicationIcon());

    // One Kestrin per data folder, decided before any window reads a file: a
    // second one would overwrite the first one's saves without a word.
    // The lock is kept until the program ends.
    std::unique_ptr<kestrin::TInstanceLock> lock;
    bool anotherIsOpen = false;
    kestrin::ui::RunHandler([&] {
        lock = kestrin::app::ClaimDataFolder();
        anotherIsOpen = lock == nullptr;
    });
    if (anotherIsOpen) return 0;

    kestrin::ui::RunHandler([&] {
        Form1 = new TForm1();       // first: the main window; decides its mode
        Form2 = new TForm2(Form1);  // second: hidden until a login succeeds
        // What is on screen stays off screenshots and recordings.
        kestrin::ui::KeepOutOfCaptures(*Form1);
        kestrin::ui::KeepOutOfCaptures(*Form2);
        // A second start on the data folder brings the window in front
        // forward: the editor (or a box over it), else the login window.
        kestrin::app::TComeForwardServer comeForward(kestrin::ObterCaminhoArquivoKestrin(""), [] {
            kestrin::ui::BringForward(*kestrin::ui::WindowInFront(Form1));
        });
        Form1->show();
        // Ends when the login window is closed (it is the last window shown)
        // or when Terminate is called.
        QApplication::exec();
    });
    delete Form1;  // owns Form2
    Form1 = nullptr;
    Form2 = nullptr;
    return 0;
}
