// Kestrin's own icons and button glyphs, from resources/: the application
// icon, and the resources that the window layouts take their glyphs from.
#pragma once

#include <QIcon>

namespace kestrin::ui {

// The application icon at 16, 32, 48, 64, 128 and 256 pixels: a yellow
// padlock with four asterisks on a light-blue disc ringed by two circular
// arrows.
QIcon ApplicationIcon();

// Registers the icons and glyphs compiled into kestrin_ui (":/icons/...",
// ":/glyphs/..."), which the window layouts name; call it before a layout is
// built. Registering again does nothing.
void RegisterResources();

}  // namespace kestrin::ui
