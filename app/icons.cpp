/*
 * Builds the program's icons from files compiled into the Qt resource system, one fresh QIcon per
 * call.
 */
#include "app/icons.h"

#include <QString>

namespace kestrin::ui {

QIcon ApplicationIcon() { return QIcon(QStringLiteral(":/icons/kestrin.png")); }

QIcon WindowIcon() { return QIcon(QStringLiteral(":/icons/window.png")); }

QIcon Glyph(const char* name) {
    // Example: Glyph("save") loads ":/glyphs/save.png"; the name's bytes are read as Latin-1.
    return QIcon(QStringLiteral(":/glyphs/") + QString::fromLatin1(name) + QStringLiteral(".png"));
}

}  // namespace kestrin::ui
