#include "ui/ui_support.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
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
    text += "\r\n\r\nPress OK to ignore and risk data corruption.\r\nPress Abort to kill the program.";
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
    switch (Event.key()) {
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

QSize ClientRoomOnScreen(const QWidget& Window) {
    const QScreen* display = Window.screen();
    if (display == nullptr) return Window.size();
    const QSize frame = Window.frameGeometry().size() - Window.size();
    return display->availableGeometry().size() - frame;
}

void MoveInsideAvailableArea(QWidget& Window) {
    const QScreen* display = Window.screen();
    if (display == nullptr) return;
    const QRect area = display->availableGeometry();
    const QRect frame = Window.frameGeometry();
    // Right and bottom first, then left and top, which win when the frame is larger.
    const int x = std::max(area.left(), std::min(frame.left(), area.left() + area.width() - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.top() + area.height() - frame.height()));
    if (QPoint(x, y) != frame.topLeft()) Window.move(x, y);
}

}  // namespace kestrin::ui
