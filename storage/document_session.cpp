#include "storage/document_session.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "crypto/secure_memory.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "storage/before_restore.h"
#include "storage/data_folder.h"
#include "streams/errors.h"

namespace kestrin {

namespace {

// The editor as the codec sees it, telling whether its text was replaced.
class TWatchedMemo : public IMemo {
public:
    explicit TWatchedMemo(IMemo& Memo) : FMemo(Memo) {}
    void ForEachLine(const std::function<void(std::u16string_view)>& Line) const override { FMemo.ForEachLine(Line); }
    void ReplaceText(TLoadedText Text) override {
        Replaced = true;
        FMemo.ReplaceText(std::move(Text));
    }
    void NotifyChange() override { FMemo.NotifyChange(); }

    bool Replaced = false;

private:
    IMemo& FMemo;
};

// A copy of the current password for one call, wiped after it.
struct TPasswordCopy {
    std::string Value;
    ~TPasswordCopy() { SecureClear(Value); }
};

// The system's reason why no file is at Path: its own when it cannot look
// there (nothing there, a folder on the way denied), else a folder or the
// like stands at Path.
platform::TErrorCode WhyNotAFile(const std::string& Path) {
    platform::RecordError(0);
    if (platform::IsFile(Path)) return platform::ErrorNotFound();  // there again by now: it was not, a moment ago
    const platform::TErrorCode error = platform::LastError();
    return error != 0 ? error : platform::ErrorIsFolder();
}

}  // namespace

TDocumentSession::TDocumentSession(std::string Folder, std::string MasterKey)
    : FFolder(std::move(Folder)),
      FContentPath(FFolder + ARQUIVO_CONTEUDO),
      FPasswordPath(FFolder + ARQUIVO_SENHA),
      FMasterKey(std::move(MasterKey)) {}

void TDocumentSession::SetPassword(const std::string& Password) {
    platform::TSecretPages pages(Password.size() + 1);
    if (!Password.empty()) std::memcpy(pages.Data(), Password.data(), Password.size());
    FPassword = std::move(pages);  // the old pages are wiped
    FPasswordLength = Password.size();
}

std::string TDocumentSession::Password() const {
    std::string copy;
    copy.reserve(FPasswordLength);  // no growth: nothing of it is left behind
    if (FPasswordLength > 0) copy.assign(reinterpret_cast<const char*>(FPassword.Data()), FPasswordLength);
    return copy;
}

bool TDocumentSession::IsPassword(const std::string& Typed) const {
    if (Typed.size() != FPasswordLength) return false;
    unsigned char difference = 0;  // every byte compared: the time tells nothing
    for (std::size_t i = 0; i < FPasswordLength; ++i)
        difference |= static_cast<unsigned char>(FPassword.Data()[i] ^ static_cast<unsigned char>(Typed[i]));
    return difference == 0;
}

void TDocumentSession::FinishEarlierChange(const std::string& Folder) { RecoverPasswordChange(Folder); }

TLoadResult TDocumentSession::Load(IMemo& Memo, IDialogs& Dialogs, text::TTextKernel Kernel) {
    TPasswordCopy password{Password()};
    // Until the load says otherwise, the editor does not hold the file.
    FHoldsAsItIs = false;
    FKeepBeforeWrite = true;
    const TLoadResult result = DecriptarDeArquivo(Memo, FContentPath, password.Value, Dialogs, Kernel);
    if (result != TLoadResult::Failed && result != TLoadResult::NotText) {
        FHoldsAsItIs = true;
        FKeepBeforeWrite = false;
    }
    return result;
}

void TDocumentSession::KeepFileIfDue() {
    if (!KeepsFileBeforeNextWrite()) return;
    KeepBeforeRestore(FContentPath);
    FKept = true;
}

void TDocumentSession::Written() {
    FHoldsAsItIs = true;
    FKeepBeforeWrite = false;
    FKept = false;
}

TSaveResult TDocumentSession::Save(IMemo& Memo, IDialogs& Dialogs, text::TTextKernel Kernel) {
    TPasswordCopy password{Password()};
    if (password.Value.empty()) return EncriptarParaArquivo(Memo, FContentPath, password.Value, Dialogs, Kernel);
    // A committed password change whose renames are still due would put its
    // staged text over this save later: it is finished first.
    if (PasswordChangePending(FFolder)) RecoverPasswordChange(FFolder);
    KeepFileIfDue();
    const TSaveResult result = EncriptarParaArquivo(Memo, FContentPath, password.Value, Dialogs, Kernel);
    if (result == TSaveResult::Written) Written();
    return result;
}

TSaveResult TDocumentSession::Backup(IMemo& Memo, const std::string& Path, IDialogs& Dialogs,
                                     text::TTextKernel Kernel) {
    if (!MayBackUp(false)) throw std::logic_error("A backup of a document that is not held as it is");
    TPasswordCopy password{Password()};
    return EncriptarParaArquivo(Memo, Path, password.Value, Dialogs, Kernel);
}

TLoadResult TDocumentSession::Restore(IMemo& Memo, const std::string& Path, const std::string& Password,
                                      IDialogs& Dialogs, text::TTextKernel Kernel,
                                      const std::function<bool()>& AcceptNotText) {
    TWatchedMemo watched(Memo);
    const auto replaced = [&] {
        // Whatever the editor holds now, the content file it will replace is
        // kept first; a copy kept already holds that file still.
        if (!watched.Replaced) return;
        FHoldsAsItIs = false;
        FKeepBeforeWrite = true;
    };
    try {
        const TLoadResult result = DecriptarDeArquivo(watched, Path, Password, Dialogs, Kernel, AcceptNotText);
        replaced();
        if (result == TLoadResult::NoFile) throw EFOpenError(Path, platform::ErrorText(WhyNotAFile(Path)));
        return result;
    } catch (...) {
        replaced();
        throw;
    }
}

TPasswordChangeOutcome TDocumentSession::ChangePassword(const IMemo& Memo, const std::string& NewPassword,
                                                        text::TTextKernel Kernel,
                                                        const std::function<void(TPasswordChangeStep)>& AfterStep) {
    // An earlier change is finished before the file is kept, so that the
    // copy is of the document this change replaces.
    RecoverPasswordChange(FFolder);
    // The file this change replaces is kept first when the editor does not
    // hold it as it is: the copy stays under the password it was written with.
    KeepFileIfDue();
    TPasswordChangeOutcome outcome = ChangeMasterPassword(FFolder, Memo, NewPassword, FMasterKey, Kernel, AfterStep);
    SetPassword(NewPassword);
    Written();
    return outcome;
}

}  // namespace kestrin
