/*
 * Stands in for the dialogs in tests: each call is first appended to Calls, OnCall runs, and then
 * the answer is taken from the front of that kind's queue. On an empty queue each kind has a fixed
 * fallback: cancel, no or OK according to the box's buttons, no for MessageDlg, an empty password,
 * a cancelled file dialog, and no abort for ErrorBox. Messages, Kinds and Transcript read the
 * recorded calls back in order.
 */
#include "tests/support/scripted_dialogs.h"

namespace kestrin::test {

std::vector<std::string> ScriptedDialogs::Messages() const {
    std::vector<std::string> texts;
    for (const auto& call : Calls)
        if (call.Kind == "ShowMessage") texts.push_back(call.Text);
    return texts;
}

std::vector<std::string> ScriptedDialogs::Kinds() const {
    std::vector<std::string> kinds;
    for (const auto& call : Calls) kinds.push_back(call.Kind);
    return kinds;
}

std::string ScriptedDialogs::Transcript() const {
    std::string text;
    for (const auto& call : Calls) text += call.Kind + ": " + call.Text + "\n";
    return text;
}

void ScriptedDialogs::Clear() {
    Calls.clear();
    // The queues are emptied along with the record; OnCall stays as set.
    Answers.clear();
    Passwords.clear();
    Files.clear();
    ErrorBoxAborts.clear();
}

void ScriptedDialogs::Record(DialogCall call) {
    Calls.push_back(call);
    // OnCall sees the stored entry and runs before any answer is taken, so it can still fill the
    // queue this call reads.
    if (OnCall) OnCall(Calls.back());
}

void ScriptedDialogs::ShowMessage(const std::string& Text) { Record({"ShowMessage", "", Text, 0, ""}); }

int ScriptedDialogs::ApplicationMessageBox(const std::string& Text, const std::string& Caption, int Flags) {
    Record({"MessageBox", Caption, Text, Flags, ""});
    if (Answers.empty()) {
        // The low four bits hold the button set: kBoxYesNoCancel falls back to mrCancel, kBoxYesNo
        // to mrNo, and anything else to mrOk.
        const int buttons = Flags & 0x0F;
        return buttons == kBoxYesNoCancel ? mrCancel : buttons == kBoxYesNo ? mrNo : mrOk;
    }
    const int answer = Answers.front();
    Answers.pop_front();
    return answer;
}

int ScriptedDialogs::MessageDlg(const std::string& Caption, const std::string& Text) {
    Record({"MessageDlg", Caption, Text, 0, ""});
    // MessageDlg shares Answers with ApplicationMessageBox, so the queued answers must follow the
    // order of both kinds of call.
    if (Answers.empty()) return mrNo;
    const int answer = Answers.front();
    Answers.pop_front();
    return answer;
}

std::string ScriptedDialogs::PasswordBox(const std::string& Caption, const std::string& Prompt) {
    Record({"PasswordBox", Caption, Prompt, 0, ""});
    if (Passwords.empty()) return {};
    std::string typed = Passwords.front();
    Passwords.pop_front();
    return typed;
}

bool ScriptedDialogs::NextFile(std::string& FileName) {
    if (Files.empty()) return false;
    auto next = Files.front();
    Files.pop_front();
    // A queued nullopt uses up its entry and reports a cancel; FileName is left untouched, as it
    // is for an empty queue.
    if (!next) return false;
    FileName = *next;
    return true;
}

bool ScriptedDialogs::SaveFileDialog(const std::string& Caption, const std::string& StartFolder,
                                     std::string& FileName) {
    Record({"SaveFileDialog", Caption, "", 0, StartFolder});
    return NextFile(FileName);
}

bool ScriptedDialogs::OpenFileDialog(const std::string& Caption, const std::string& StartFolder,
                                     std::string& FileName) {
    Record({"OpenFileDialog", Caption, "", 0, StartFolder});
    return NextFile(FileName);
}

bool ScriptedDialogs::ErrorBox(const std::string& Caption, const std::string& Text) {
    Record({"ErrorBox", Caption, Text, 0, ""});
    // true means abort; an empty queue answers false, like OK.
    if (ErrorBoxAborts.empty()) return false;
    const bool abort = ErrorBoxAborts.front();
    ErrorBoxAborts.pop_front();
    return abort;
}

}  // namespace kestrin::test
