// What a window test sets up around each test function: a scratch folder as
// LOCALAPPDATA (so the data folder is <scratch>/lumetrica/kestrin, not made
// here) and scripted dialogs installed as the windows' dialogs. A Qt Test
// class derives from it after QObject, calls StartWindowTest() in init() and
// EndWindowTest() in cleanup() once its windows are gone.
#pragma once

#include <memory>

#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace kestrin::test {

class WindowTestScene {
protected:
    // A fresh scratch folder as LOCALAPPDATA; FDialogs emptied and installed.
    void StartWindowTest();
    // The Qt dialogs back in place, LOCALAPPDATA restored, the folder removed.
    void EndWindowTest();

    std::unique_ptr<ScratchDir> FScratch;
    std::unique_ptr<ScopedEnv> FLocalAppData;
    ScriptedDialogs FDialogs;
};

}  // namespace kestrin::test
