// Every message box, prompt and file dialog of Kestrin goes through this
// interface: the windows get a Qt implementation, tests a scripted one.
// Texts are UTF-8 and passed exactly as the program words them (line breaks
// as CR LF); an implementation adapts them for display.
#pragma once

#include <string>

namespace kestrin {

// Answers of ApplicationMessageBox and MessageDlg, with the values the windows compare.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrYes = 6, mrNo = 7 };

// Flags of ApplicationMessageBox, with the values of the Windows message box
// flags (combined by |).
constexpr int kBoxOk = 0x00;
constexpr int kBoxYesNoCancel = 0x03;
constexpr int kBoxYesNo = 0x04;
constexpr int kBoxErrorIcon = 0x10;             // 16: error icon with OK
constexpr int kBoxQuestionIcon = 0x20;          // 35 = question icon + Yes, No, Cancel
constexpr int kBoxSecondButtonDefault = 0x100;  // the second button (No) is the default

class IDialogs {
public:
    virtual ~IDialogs() = default;

    // Information message: the text and an OK button.
    virtual void ShowMessage(const std::string& Text) = 0;
    // Application message box with caption and flags; returns the button
    // pressed (mrOk, mrCancel, mrYes, mrNo). Esc or closing the box gives
    // mrCancel when there is a Cancel button, mrNo with Yes and No only, else
    // mrOk.
    virtual int ApplicationMessageBox(const std::string& Text, const std::string& Caption, int Flags) = 0;
    // Confirmation dialog (confirmation icon, Yes and No); returns mrYes or mrNo.
    virtual int MessageDlg(const std::string& Caption, const std::string& Text) = 0;
    // Password prompt with a masked entry; returns the typed text, or an empty
    // text when cancelled.
    virtual std::string PasswordBox(const std::string& Caption, const std::string& Prompt) = 0;
    // The standard save / open file dialogs, titled Caption and opened in the
    // folder StartFolder (the save dialog asks before it names an existing
    // file); return the chosen path, or false when cancelled.
    virtual bool SaveFileDialog(const std::string& Caption, const std::string& StartFolder, std::string& FileName) = 0;
    virtual bool OpenFileDialog(const std::string& Caption, const std::string& StartFolder, std::string& FileName) = 0;
    // The application's error box (error icon, OK and Abort); returns true
    // when the user chose Abort.
    virtual bool ErrorBox(const std::string& Caption, const std::string& Text) = 0;
};

}  // namespace kestrin
