#include "ui/icons.h"

#include <QSize>
#include <QString>

// The icons are compiled into the static library kestrin_ui. Calling the
// resource initialiser registers them and, because it references the
// generated resource code, keeps the linker from dropping that code from the
// programs that use them. Q_INIT_RESOURCE cannot be expanded
// inside a namespace.
static void RegisterKestrinResources() { Q_INIT_RESOURCE(resources); }

namespace kestrin::ui {
namespace {

constexpr int kApplicationIconSizes[] = {16, 32, 48, 64, 128, 256};

}  // namespace

void RegisterResources() {
    static const bool registered = [] {
        RegisterKestrinResources();
        return true;
    }();
    (void)registered;
}

QIcon ApplicationIcon() {
    RegisterResources();
    QIcon icon;
    for (int size : kApplicationIconSizes) {
        icon.addFile(QStringLiteral(":/icons/kestrin-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace kestrin::ui
