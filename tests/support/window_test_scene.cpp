/*
 * Sets up and tears down each window test's scratch LOCALAPPDATA and scripted dialogs;
 * EndWindowTest undoes StartWindowTest's steps in reverse order.
 */
#include "tests/support/window_test_scene.h"

#include "ui/ui_support.h"

namespace kestrin::test {

void WindowTestScene::StartWindowTest() {
    FScratch = std::make_unique<ScratchDir>();
    FLocalAppData = std::make_unique<ScopedEnv>("LOCALAPPDATA", FScratch->Path());
    FDialogs.Clear();
    FDialogs.OnCall = nullptr;
    ui::SetDialogs(&FDialogs);
}

void WindowTestScene::EndWindowTest() {
    ui::SetDialogs(nullptr);
    FLocalAppData.reset();
    FScratch.reset();
}

}  // namespace kestrin::test
