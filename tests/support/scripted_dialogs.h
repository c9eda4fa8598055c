// Dialogs for tests: every call is recorded, and answers come from queues
// the test fills beforehand. An empty queue answers like a cancel.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/dialogs.h"

namespace kestrin::test {

struct DialogCall {
    std::string Kind;     // "ShowMessage", "MessageBox" (ApplicationMessageBox), "MessageDlg", "PasswordBox",
                          // "SaveFileDialog", "OpenFileDialog", "ErrorBox"
    std::string Caption;  // empty where the kind has none
    std::string Text;     // message text or prompt
    int Flags = 0;        // ApplicationMessageBox only
    std::string Folder;   // Save/OpenFileDialog: the folder it opens in
};

class ScriptedDialogs : public IDialogs {
public:
    std::vector<DialogCall> Calls;
    std::deque<int> Answers;                       // ApplicationMessageBox and MessageDlg
    std::deque<std::string> Passwords;             // PasswordBox
    std::deque<std::optional<std::string>> Files;  // Save/OpenFileDialog; nullopt = cancel
    std::deque<bool> ErrorBoxAborts;               // ErrorBox; empty = OK
    // Runs at each call after it was recorded (e.g. to look at a window
    // while "its" modal box is open).
    std::function<void(const DialogCall&)> OnCall;

    // Texts of the information messages, in order.
    std::vector<std::string> Messages() const;
    // Kinds of all calls, in order.
    std::vector<std::string> Kinds() const;
    // All calls, one "Kind: text" line each, in order.
    std::string Transcript() const;
    void Clear();

    void ShowMessage(const std::string& Text) override;
    int ApplicationMessageBox(const std::string& Text, const std::string& Caption, int Flags) override;
    int MessageDlg(const std::string& Caption, const std::string& Text) override;
    std::string PasswordBox(const std::string& Caption, const std::string& Prompt) override;
    bool SaveFileDialog(const std::string& Caption, const std::string& StartFolder, std::string& FileName) override;
    bool OpenFileDialog(const std::string& Caption, const std::string& StartFolder, std::string& FileName) override;
    bool ErrorBox(const std::string& Caption, const std::string& Text) override;

private:
    void Record(DialogCall call);
    bool NextFile(std::string& FileName);
};

}  // namespace kestrin::test
