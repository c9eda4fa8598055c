#include "storage/document_session.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "crypto/secure_memory.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "storage/before_restore.h"
#include "storage/data_folder.h"
#include "storage/document_session_testing.h"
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

TKdfSettings& Kdf() {
    static TKdfSettings settings;
    return settings;
}

// Runs Work (a key derivation) through the caller's runner, or in place.
void RunLong(const TLongWorkRunner& Runner, const std::function<void()>& Work) {
    if (Runner)
        Runner(Work);
    else
        Work();
}

constexpr const char* kCompatibleInProtectedFolder =
    "The document is in the compatible format, but this folder is protected: it was not opened.";
constexpr const char* kProtectedInCompatibleFolder =
    "The document is in the protected format, but this folder's master password file is not: it was not opened.";

}  // namespace

void UseKdfSettingsForTests(const TKdfSettings& Settings) { Kdf() = Settings; }

TDocumentSession::TDocumentSession(std::string Folder, std::string MasterKey)
    : FFolder(std::move(Folder)),
      FContentPath(FFolder + ARQUIVO_CONTEUDO),
      FPasswordPath(FFolder + ARQUIVO_SENHA),
      FMasterKey(std::move(MasterKey)) {}

void TDocumentSession::SetPassword(const std::string& Password) {
    // A key derived from another password is no key of this one.
    if (!IsPassword(Password)) FKey.Release();
    StorePassword(Password);
    FProtected = IsProtectedFolder(FFolder);
}

void TDocumentSession::StorePassword(const std::string& Password) {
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

bool TDocumentSession::IsProtectedFolder(const std::string& Folder) {
    try {
        return DetectFileFormat(Folder + ARQUIVO_SENHA) == TFileFormat::Protected;
    } catch (const std::exception&) {
        return false;  // a file that cannot be read lets nobody log in anyway
    }
}

TProtectedStatus TDocumentSession::OpenVerifier(const std::string& Password, const TLongWorkRunner& Runner) {
    TProtectedKey key;
    TProtectedStatus status = TProtectedStatus::WrongPassword;
    RunLong(Runner, [&] { status = CheckPasswordVerifier(FPasswordPath, Password, key, Kdf().Bounds); });
    if (status == TProtectedStatus::Opened) FKey = std::move(key);
    return status;
}

TProtectedStatus TDocumentSession::LogInProtected(const std::string& Typed, const TLongWorkRunner& Runner) {
    const TProtectedStatus status = OpenVerifier(Typed, Runner);
    if (status != TProtectedStatus::Opened) return status;
    StorePassword(Typed);
    FProtected = true;
    return status;
}

const TProtectedKey& TDocumentSession::Key() {
    if (!FKey.Empty()) return FKey;
    TPasswordCopy password{Password()};
    const TProtectedStatus status = OpenVerifier(password.Value, RunLongWork);
    if (status != TProtectedStatus::Opened) throw EProtectedFormatError(status);
    return FKey;
}

TSaveResult TDocumentSession::WriteDocument(IMemo& Memo, const std::string& Path, IDialogs& Dialogs,
                                            text::TTextKernel Kernel) {
    if (!FProtected) {
        TPasswordCopy password{Password()};
        return EncriptarParaArquivo(Memo, Path, password.Value, Dialogs, Kernel);
    }
    WriteProtectedText(Memo, Path, Key(), Kernel);
    Dialogs.ShowMessage(kSavedMessage);
    return TSaveResult::Written;
}

TProtectedStatus TDocumentSession::OpenProtected(IMemo& Memo, const std::string& Path, const std::string& Password,
                                                 text::TTextKernel Kernel) {
    TProtectedHeader header;
    // The folder's key serves every file written under it with its password.
    if (FProtected && IsPassword(Password)) {
        const TProtectedStatus status = LoadProtectedText(Memo, Path, Key(), header, Kdf().Bounds, Kernel);
        if (status != TProtectedStatus::OtherKey) return status;
    } else {
        const TProtectedStatus status = ReadProtectedHeader(Path, TProtectedKind::Document, header, Kdf().Bounds);
        if (status != TProtectedStatus::Opened) return status;
    }
    // Another salt or other parameters: this file's own key, once.
    TProtectedKey key;
    RunLong(RunLongWork, [&] { key = TProtectedKey::Derive(Password, header.Key, Kdf().Bounds); });
    return LoadProtectedText(Memo, Path, key, header, Kdf().Bounds, Kernel);
}

void TDocumentSession::FinishEarlierChange(const std::string& Folder) { RecoverPasswordChange(Folder); }

TLoadResult TDocumentSession::Load(IMemo& Memo, IDialogs& Dialogs, text::TTextKernel Kernel) {
    TPasswordCopy password{Password()};
    // Until the load says otherwise, the editor does not hold the file.
    FHoldsAsItIs = false;
    FKeepBeforeWrite = true;
    TLoadResult result;
    const TFileFormat format = DetectFileFormat(FContentPath);
    if (format == TFileFormat::Protected) {
        if (!FProtected) {
            Dialogs.ShowMessage(kProtectedInCompatibleFolder);
            return TLoadResult::Failed;
        }
        const TProtectedStatus status = OpenProtected(Memo, FContentPath, password.Value, Kernel);
        if (status != TProtectedStatus::Opened) {
            Dialogs.ShowMessage(ProtectedStatusMessage(status));
            return TLoadResult::Failed;
        }
        result = TLoadResult::Loaded;
    } else if (format == TFileFormat::Compatible && FProtected) {
        Dialogs.ShowMessage(kCompatibleInProtectedFolder);
        return TLoadResult::Failed;
    } else {
        result = DecriptarDeArquivo(Memo, FContentPath, password.Value, Dialogs, Kernel);
    }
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
    // No password: the codec's refusal, nothing touched.
    if (FPasswordLength == 0) return EncriptarParaArquivo(Memo, FContentPath, std::string(), Dialogs, Kernel);
    // A committed password change whose renames are still due would put its
    // staged text over this save later: it is finished first.
    if (PasswordChangePending(FFolder)) RecoverPasswordChange(FFolder);
    KeepFileIfDue();
    const TSaveResult result = WriteDocument(Memo, FContentPath, Dialogs, Kernel);
    if (result == TSaveResult::Written) Written();
    return result;
}

TSaveResult TDocumentSession::Backup(IMemo& Memo, const std::string& Path, IDialogs& Dialogs,
                                     text::TTextKernel Kernel) {
    if (!MayBackUp(false)) throw std::logic_error("A backup of a document that is not held as it is");
    return WriteDocument(Memo, Path, Dialogs, Kernel);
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
        if (DetectFileFormat(Path) == TFileFormat::Protected) {
            const TProtectedStatus status = OpenProtected(watched, Path, Password, Kernel);
            replaced();
            if (status == TProtectedStatus::Opened) return TLoadResult::Loaded;
            if (status == TProtectedStatus::WrongPassword)
                Dialogs.ApplicationMessageBox(ProtectedStatusMessage(status), "Access denied!", kBoxErrorIcon);
            else
                Dialogs.ShowMessage(ProtectedStatusMessage(status));
            return TLoadResult::Refused;
        }
        const TLoadResult result = DecriptarDeArquivo(watched, Path, Password, Dialogs, Kernel, AcceptNotText);
        replaced();
        if (result == TLoadResult::NoFile) throw EFOpenError(Path, platform::ErrorText(WhyNotAFile(Path)));
        return result;
    } catch (...) {
        replaced();
        throw;
    }
}

TPasswordChangeOutcome TDocumentSession::ChangePassword(const IMemo& Memo, const std::string& NewPassword, bool Protect,
                                                        text::TTextKernel Kernel,
                                                        const std::function<void(TPasswordChangeStep)>& AfterStep) {
    // An earlier change is finished before the file is kept, so that the
    // copy is of the document this change replaces.
    RecoverPasswordChange(FFolder);
    // The file this change replaces is kept first when the editor does not
    // hold it as it is: the copy stays under the password it was written with.
    KeepFileIfDue();
    // A new password gets a new salt: its key is no other password's.
    TProtectedKey key;
    if (Protect) {
        RunLong(RunLongWork,
                [&] { key = TProtectedKey::Derive(NewPassword, NewKeySource(Kdf().NewKeys), Kdf().Bounds); });
        key.MarkProven();
    }
    TPasswordChangeOutcome outcome =
        ChangeMasterPassword(FFolder, Memo, NewPassword, FMasterKey, Kernel, AfterStep, Protect ? &key : nullptr);
    StorePassword(NewPassword);
    FKey = std::move(key);
    FProtected = Protect;
    Written();
    return outcome;
}

}  // namespace kestrin
