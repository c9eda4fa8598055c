// Kestrin's own icons and button glyphs, from resources/.
#pragma once

#include <QIcon>

namespace kestrin::ui {

// The application icon: a yellow padlock with four asterisks on a light-blue
// disc ringed by two circular arrows.
QIcon ApplicationIcon();
// The icon of both windows: a blue padlock under a curved arrow, with an
// orange speech bubble holding three asterisks.
QIcon WindowIcon();
// A button glyph by name: "check", "zoom_in", "zoom_out", "save", "exit",
// "search", "backup", "restore".
QIcon Glyph(const char* name);

}  // namespace kestrin::ui
