// The real dialogs: Qt message boxes, a masked input dialog and the standard
// file dialogs.
#pragma once

#include "storage/dialogs.h"

namespace kestrin::ui {

class QtDialogs : public IDialogs {
public:
    void ShowMessage(const std::string& Text) override;
    int ApplicationMessageBox(const std::string& Text, const std::string& Caption, int Flags) override;
    int MessageDlg(const std::string& Caption, const std::string& Text) override;
    std::string PasswordBox(const std::string& Caption, const std::string& Prompt) override;
    bool SaveFileDialog(const std::string& Caption, const std::string& StartFolder, std::string& FileName) override;
    bool OpenFileDialog(const std::string& Caption, const std::string& StartFolder, std::string& FileName) override;
    bool ErrorBox(const std::string& Caption, const std::string& Text) override;
};

}  // namespace kestrin::ui
