// The document's state for one run, and every rule about what may be
// written when: the data folder's two files, the current password, whether
// the editor holds the content file as it is, and whether the next write of
// the content file must keep the file first. The editor window shows, asks
// and calls; each rule lives here once.
//
// What holds, whatever fails and however often: the master password file and
// the content file are under one password, the document opens with it, and
// that is the password this session works under (or the caller was told why
// not).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/memory.h"
#include "storage/content_codec.h"
#include "storage/dialogs.h"
#include "storage/memo.h"
#include "storage/password_change.h"
#include "storage/protected_format.h"
#include "text/text_kernel.h"

namespace kestrin {

// How the protected format's keys are derived: the cost given to new keys,
// and the bounds a file's header must lie within to be opened.
struct TKdfSettings {
    TKdfParameters NewKeys = kDefaultKdf;
    TKdfBounds Bounds = kProgramKdfBounds;
};

// Runs a piece of long work (a key derivation, about a second) and returns
// once it is done; its exceptions reach the caller. A window runs it aside
// while it shows that it is working.
using TLongWorkRunner = std::function<void(const std::function<void()>& Work)>;

// A folder's format is its master password file's: protected when that file
// is a verifier, compatible otherwise. Every file the session writes there
// (the content file, backups, the copies kept first) is in that format.
class TDocumentSession {
public:
    // Folder: the data folder, ending in a separator. MasterKey: the key
    // phrase of the master password file.
    TDocumentSession(std::string Folder, std::string MasterKey);
    TDocumentSession(const TDocumentSession&) = delete;
    TDocumentSession& operator=(const TDocumentSession&) = delete;

    const std::string& Folder() const { return FFolder; }
    const std::string& ContentPath() const { return FContentPath; }
    const std::string& PasswordPath() const { return FPasswordPath; }

    // The current password, kept in secret pages: set at login, changed by
    // ChangePassword. Password() is a copy for the caller to wipe.
    void SetPassword(const std::string& Password);
    std::string Password() const;
    bool IsPassword(const std::string& Typed) const;

    // Whether the folder is protected, as read at SetPassword, LogInProtected
    // and ChangePassword.
    bool Protected() const { return FProtected; }
    // Whether the master password file of Folder is a protected one (false
    // when there is none, or it cannot be read).
    static bool IsProtectedFolder(const std::string& Folder);

    // Runs each key derivation of the session's own operations (in place
    // when empty).
    TLongWorkRunner RunLongWork;

    // The login of a protected folder: checks Typed against the master
    // password file's verifier, deriving the key once (through Runner).
    // Opened: the session works under Typed and that key.
    // Otherwise nothing is kept, and the status says why (WrongPassword for
    // a wrong password).
    TProtectedStatus LogInProtected(const std::string& Typed, const TLongWorkRunner& Runner = {});

    // Whether the editor holds the content file as it is: false after a load
    // that failed or did not read as text, and after a restore, until the
    // next write of the content file.
    bool HoldsFileAsItIs() const { return FHoldsAsItIs; }
    // Whether the next write of the content file keeps the file it replaces
    // first (contend.dat.before-restore): once per file it replaces, however
    // many attempts fail in between.
    bool KeepsFileBeforeNextWrite() const { return FKeepBeforeWrite && !FKept; }

    // A backup writes the editor's text elsewhere: only when it holds no
    // unsaved changes and is the document as it is (else the backup would
    // hold text that is not the document: the first save keeps the file).
    bool MayBackUp(bool UnsavedChanges) const { return !UnsavedChanges && FHoldsAsItIs; }
    // A password change writes the editor's text as the document: only
    // without unsaved changes.
    bool MayChangePassword(bool UnsavedChanges) const { return !UnsavedChanges; }

    // Finishes or drops a password change that an earlier run left (see
    // RecoverPasswordChange); run at start-up and before a login, so that no
    // session starts while a committed change waits: throws
    // EPasswordChangeUnfinished, and the caller lets nobody in.
    static void FinishEarlierChange(const std::string& Folder);

    // Loads the content file into Memo (DecriptarDeArquivo, or in a protected
    // folder the protected reader). A load that fails (thrown or shown) or
    // does not read as text leaves the editor not holding the file as it is:
    // the next write keeps the file first. A content file in the other
    // format than the folder's is not taken: it is said so, and fails.
    TLoadResult Load(IMemo& Memo, IDialogs& Dialogs, text::TTextKernel Kernel = text::BestTextKernel());

    // Writes Memo's text as the content file (EncriptarParaArquivo): an
    // earlier committed password change is finished first (else
    // EPasswordChangeUnfinished, nothing written), and the file is kept
    // first when KeepsFileBeforeNextWrite. Errors are thrown, the file as it was.
    TSaveResult Save(IMemo& Memo, IDialogs& Dialogs, text::TTextKernel Kernel = text::BestTextKernel());

    // Writes Memo's text to Path under the current password. Refused
    // (std::logic_error) unless MayBackUp(false).
    TSaveResult Backup(IMemo& Memo, const std::string& Path, IDialogs& Dialogs,
                       text::TTextKernel Kernel = text::BestTextKernel());

    // Reads the file at Path under Password into Memo, in whichever format
    // it is: compatible through DecriptarDeArquivo with AcceptNotText;
    // protected only when it authenticates whole (Refused otherwise, with
    // "Wrong password!" or what else failed shown, the editor untouched).
    // When it replaced the editor's text, the editor no longer holds the
    // content file as it is.
    TLoadResult Restore(IMemo& Memo, const std::string& Path, const std::string& Password, IDialogs& Dialogs,
                        text::TTextKernel Kernel = text::BestTextKernel(),
                        const std::function<bool()>& AcceptNotText = {});

    // Changes the master password to NewPassword, with Memo's text as the
    // document under it (ChangeMasterPassword), keeping the content file
    // first when KeepsFileBeforeNextWrite. Protect chooses the folder's
    // format from now on (a new key is derived for the protected one).
    // Thrown errors leave the old password and format holding; a returned
    // outcome means the new ones hold.
    TPasswordChangeOutcome ChangePassword(const IMemo& Memo, const std::string& NewPassword, bool Protect,
                                          text::TTextKernel Kernel = text::BestTextKernel(),
                                          const std::function<void(TPasswordChangeStep)>& AfterStep = {});

private:
    // Keeps the content file before a write that replaces it, once.
    void KeepFileIfDue();
    // The content file now holds what the editor holds.
    void Written();
    void StorePassword(const std::string& Password);
    // Derives the key of Password (through Runner) and checks it against the
    // master password file's verifier; Opened: it is the session's key.
    TProtectedStatus OpenVerifier(const std::string& Password, const TLongWorkRunner& Runner);
    // The folder's key, derived from the password and checked against the
    // verifier the first time (EProtectedFormatError when it does not open).
    const TProtectedKey& Key();
    // Writes Memo's text to Path in the folder's format, with the save's
    // messages (EncriptarParaArquivo's for the compatible one).
    TSaveResult WriteDocument(IMemo& Memo, const std::string& Path, IDialogs& Dialogs, text::TTextKernel Kernel);
    // Reads the protected document at Path under Password into Memo; a file
    // under another key than the folder's has its own derived. Opened, or
    // the status that stopped it.
    TProtectedStatus OpenProtected(IMemo& Memo, const std::string& Path, const std::string& Password,
                                   text::TTextKernel Kernel);

    std::string FFolder, FContentPath, FPasswordPath, FMasterKey;
    platform::TSecretPages FPassword;
    std::size_t FPasswordLength = 0;
    bool FHoldsAsItIs = true;
    bool FKeepBeforeWrite = false;
    bool FKept = false;  // the file the next write replaces is kept already
    bool FProtected = false;
    TProtectedKey FKey;  // the protected folder's key, once derived
};

}  // namespace kestrin
