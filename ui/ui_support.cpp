#include "ui/ui_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kestrin_config.h"
#include "ui/qt_dialogs.h"

namespace kestrin::ui {

namespace {
IDialogs* g_replacement = nullptr;
int g_terminateRequests = 0;
}  // namespace

IDialogs& Dialogs() {
    if (g_replacement != nullptr) return *g_replacement;
    static QtDialogs qtDialogs;
    return qtDialogs;
}

void SetDialogs(IDialogs* Replacement) { g_replacement = Replacement; }

const std::string& MasterKey() {
    static const std::string CHAVE_MESTRA(KESTRIN_CHAVE_MESTRA, sizeof(KESTRIN_CHAVE_MESTRA) - 1);
    return CHAVE_MESTRA;
}

std::string ApplicationTitle() {
    const QString path = QCoreApplication::applicationFilePath();
    return QFileInfo(path).completeBaseName().toStdString();
}

std::string ExceptionBoxText(const std::string& Message) {
    std::string text = Message;
    if (text.empty() || text.back() != '.') text += '.';
    text += kExceptionBoxTail;
    return text;
}

void ShowExceptionBox(const std::string& Message) {
    if (Dialogs().ErrorBox(ApplicationTitle(), ExceptionBoxText(Message))) {
        std::_Exit(0);  // Abort: end at once, no close queries
    }
}

void Terminate() {
    ++g_terminateRequests;
    // Qt 6 closes the visible windows first (a window already closing is left
    // alone), then leaves every running event loop, nested ones included.
    QCoreApplication::quit();
}

int TerminateRequests() { return g_terminateRequests; }

bool IsBlank(std::string_view Text) {
    return std::all_of(Text.begin(), Text.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

unsigned short VirtualKey(const QKeyEvent& Event) {
    const bool keypad = Event.modifiers() & Qt::KeypadModifier;
    switch (Event.key()) {
        // One key each, with or without Shift, as Windows names them.
        case Qt::Key_Plus:
        case Qt::Key_Equal: return keypad ? VK_ADD : VK_OEM_PLUS;
        case Qt::Key_Minus:
        case Qt::Key_Underscore: return keypad ? VK_SUBTRACT : VK_OEM_MINUS;
        case Qt::Key_0: return keypad ? VK_NUMPAD0 : VK_0;
        case Qt::Key_Return:
        case Qt::Key_Enter: return VK_RETURN;
        case Qt::Key_F: return VK_F;
        case Qt::Key_L: return VK_L;
        case Qt::Key_S: return VK_S;
        case Qt::Key_F2: return VK_F2;
        case Qt::Key_F3: return VK_F3;
        default: return 0;
    }
}

std::string DocumentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
    return QDir::toNativeSeparators(folder).toStdString();
}

namespace {

// The available area, in the pixels the program lays out in, less what a
// fractional scale rounds away: at 150 % a screen 1366 pixels wide is given
// as 911 (910.67 rounded), and a window 911 wide would be 1367 on screen. The
// area's width and height are cut to what stays inside the screen's own
// pixels however the window's edges are rounded.
QRect UsableArea(const QScreen& Display) {
    QRect area = Display.availableGeometry();
    const double scale = Display.devicePixelRatio();
    if (scale == std::round(scale)) return area;
    const auto usable = [scale](int length) {
        const double fewestPixels = std::ceil((length - 0.5) * scale);
        return static_cast<int>(std::floor((fewestPixels - 1) / scale));
    };
    area.setSize(QSize(usable(area.width()), usable(area.height())));
    return area;
}

}  // namespace

QSize ClientRoomOnScreen(const QWidget& Window) {
    const QScreen* display = Window.screen();
    if (display == nullptr) return Window.size();
    const QSize frame = Window.frameGeometry().size() - Window.size();
    return UsableArea(*display).size() - frame;
}

void MoveInsideAvailableArea(QWidget& Window) {
    const QScreen* display = Window.screen();
    if (display == nullptr) return;
    const QRect area = UsableArea(*display);
    const QRect frame = Window.frameGeometry();
    // Right and bottom first, then left and top, which win when the frame is larger.
    const int x = std::max(area.left(), std::min(frame.left(), area.left() + area.width() - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.top() + area.height() - frame.height()));
    if (QPoint(x, y) != frame.topLeft()) Window.move(x, y);
}

}  // namespace kestrin::ui
