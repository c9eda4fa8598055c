#include "ui/icons.h"

#include <QSize>
#include <QString>

#include <cstring>

// The icons are compiled into the static library kestrin_ui. Calling the
// resource initialiser registers them and, because it references the
// generated resource code, keeps the linker from dropping that code from the
// programs that use these functions. Q_INIT_RESOURCE cannot be expanded
// inside a namespace.
static void RegisterKestrinResources() { Q_INIT_RESOURCE(resources); }

namespace kestrin::ui {
namespace {

void EnsureResourcesRegistered() {
    static const bool registered = [] {
        RegisterKestrinResources();
        return true;
    }();
    (void)registered;
}

constexpr int kApplicationIconSizes[] = {16, 32, 48, 64, 128, 256};

struct GlyphEntry {
    const char* name;
    int size;
};
constexpr GlyphEntry kGlyphs[] = {
    {"check", 24}, {"zoom_in", 24}, {"zoom_out", 24}, {"search", 24},
    {"save", 32},  {"exit", 32},    {"restore", 32},  {"backup", 48},
};

}  // namespace

QIcon ApplicationIcon() {
    EnsureResourcesRegistered();
    QIcon icon;
    for (int size : kApplicationIconSizes) {
        icon.addFile(QStringLiteral(":/icons/kestrin-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QIcon WindowIcon() {
    EnsureResourcesRegistered();
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/window.png"), QSize(64, 64));
    return icon;
}

QIcon Glyph(const char* name) {
    EnsureResourcesRegistered();
    if (name == nullptr) return QIcon();
    for (const GlyphEntry& glyph : kGlyphs) {
        if (std::strcmp(glyph.name, name) == 0) {
            QIcon icon;
            icon.addFile(QStringLiteral(":/glyphs/%1.png").arg(QLatin1String(glyph.name)),
                         QSize(glyph.size, glyph.size));
            return icon;
        }
    }
    return QIcon();  // unknown name: no glyph
}

}  // namespace kestrin::ui
