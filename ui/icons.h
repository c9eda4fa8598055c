// Kestrin's own icons and button glyphs, from resources/.
#pragma once

#include <QIcon>

namespace kestrin::ui {

// The application icon at 16, 32, 48, 64, 128 and 256 pixels: a yellow
// padlock with four asterisks on a light-blue disc ringed by two circular
// arrows.
QIcon ApplicationIcon();
// The icon of both windows (64 x 64): a blue padlock under a curved arrow,
// with an orange speech bubble holding three asterisks.
QIcon WindowIcon();
// A button glyph by name: "check", "zoom_in", "zoom_out", "search" (24 x 24),
// "save", "exit", "restore" (32 x 32), "backup" (48 x 48). Any other name
// gives a null icon.
QIcon Glyph(const char* name);

}  // namespace kestrin::ui
