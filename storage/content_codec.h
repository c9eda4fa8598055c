// The content file codec: the editor's text as UTF-8 lines ended by CR LF,
// encrypted through a Blowfish stream under the password. Serves the content
// file and backups alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "storage/dialogs.h"
#include "storage/loaded_text.h"
#include "storage/memo.h"
#include "text/text_kernel.h"

namespace kestrin {

// What a save shows once the file is written.
inline constexpr const char* kSavedMessage = "Arquivo encriptado e salvo com sucesso!";

enum class TSaveResult {
    Written,        // the file was written and replaced atomically
    EmptyPassword,  // refused: empty password; nothing touched
};

// Writes Memo's text to CaminhoArquivo under Senha. On success shows
// "Arquivo encriptado e salvo com sucesso!"; with an empty Senha shows
// "Digite uma senha para encriptar!" and returns EmptyPassword. The file is
// written to a temporary file in the same folder and renamed over the target
// only when complete: any error (thrown to the caller, e.g. EFCreateError or
// EWriteError) leaves the previous file untouched. The text is encoded on
// Kernel (tests choose it; text/text_kernel.h).
TSaveResult EncriptarParaArquivo(IMemo& Memo, const std::string& CaminhoArquivo, const std::string& Senha,
                                 IDialogs& Dialogs, text::TTextKernel Kernel = text::BestTextKernel());

// The write of EncriptarParaArquivo without its messages: Memo's text under
// Senha (not empty) replaces the file at Path atomically, or an error is
// thrown and the file stays as it was.
void WriteEncryptedText(const IMemo& Memo, const std::string& Path, const std::string& Senha,
                        text::TTextKernel Kernel = text::BestTextKernel());

enum class TLoadResult {
    Loaded,         // the editor holds the file's text
    NotText,        // loaded, but the decrypted bytes are not text as a save stores it
    Declined,       // not text, and AcceptNotText said no: the editor untouched
    Failed,         // an error while reading or loading, shown with the codec's message
    Refused,        // a protected file that did not open (wrong password, damaged), said so: the editor untouched
    NoFile,         // nothing (or a folder) at the path: the editor untouched
    EmptyPassword,  // refused with its message: the editor untouched
};

// Replaces Memo's text with the decrypted content of CaminhoArquivo and raises
// its change event once; does nothing when no file is there (or a folder);
// with an empty Senha shows "Digite a senha para decriptar!". Errors while
// reading or loading (a failed read of the file included) are shown as
// "Erro ao decriptar. A senha está correta?" CR LF + the error's text; errors
// opening the file go to the caller. Decrypted bytes that are not valid UTF-8
// (or hold a zero byte), the zero bytes that complete the last block left
// aside, come from another password or another program: then AcceptNotText,
// when given, decides whether they replace the text all the same. The loading
// rules run on Kernel.
TLoadResult DecriptarDeArquivo(IMemo& Memo, const std::string& CaminhoArquivo, const std::string& Senha,
                               IDialogs& Dialogs, text::TTextKernel Kernel = text::BestTextKernel(),
                               const std::function<bool()>& AcceptNotText = {});

// The plaintext half of the codec, which the protected format shares.
// SerialiseTextInPieces hands Memo's text, as the content file stores it
// (UTF-8 lines each ended by CR LF), to Piece in runs of up to 2 MiB, in a
// buffer that is wiped afterwards and that Piece may change: the whole
// plaintext is never held. ReplaceTextWithPlaintext loads Count bytes of
// plaintext from Plaintext (handed over with its buffer) into Memo following
// the loading rules; false, with Memo left alone, when they equal its text.
// The caller raises the change event.
void SerialiseTextInPieces(const IMemo& Memo, const std::function<void(uint8_t*, std::size_t)>& Piece,
                           text::TTextKernel Kernel = text::BestTextKernel());
bool ReplaceTextWithPlaintext(IMemo& Memo, TLoadBuffer Plaintext, std::size_t Count,
                              text::TTextKernel Kernel = text::BestTextKernel());

}  // namespace kestrin
