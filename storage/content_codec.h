// The content file codec: the editor's text as UTF-8 lines ended by CR LF,
// encrypted through a Blowfish stream under the password. Serves the content
// file and backups alike.
#pragma once

#include <string>

#include "storage/dialogs.h"
#include "storage/memo.h"

namespace kestrin {

enum class TResultadoGravacao {
    Gravado,       // the file was written and replaced atomically
    SenhaVazia,    // refused: empty password; nothing touched
};

// Writes Memo's text to CaminhoArquivo under Senha. On success shows
// "Arquivo encriptado e salvo com sucesso!"; with an empty Senha shows
// "Digite uma senha para encriptar!" and returns SenhaVazia. The file is
// written to a temporary file in the same folder and renamed over the target
// only when complete: any error (thrown to the caller, e.g. EFCreateError or
// EWriteError) leaves the previous file untouched.
TResultadoGravacao EncriptarParaArquivo(IMemo& Memo, const std::string& CaminhoArquivo,
                                        const std::string& Senha, IDialogs& Dialogs);

// Replaces Memo's text with the decrypted content of CaminhoArquivo and raises
// its change event once; does nothing when no file is there (or a folder);
// with an empty Senha shows "Digite a senha para decriptar!". Errors while
// reading or loading are shown as "Erro ao decriptar. A senha está correta?"
// CR LF + the error's text; errors opening the file go to the caller.
void DecriptarDeArquivo(IMemo& Memo, const std::string& CaminhoArquivo, const std::string& Senha,
                        IDialogs& Dialogs);

// The pieces of the format, exposed for tests and benchmarks.
namespace codec {

// The plaintext of a text given as lines: each line in UTF-8 + CR LF, the last
// line dropped when empty; lone surrogates become "?", a lone high surrogate
// at the end of a line is dropped.
std::string SerializarTexto(const IMemo& Memo);

// Loads decrypted bytes (zero fill included) into Memo following the loading
// rules: byte-order marks, line-break normalisation, the unchanged-text
// comparison (no event), the UTF-8 decoding rules, the cut at the first
// U+0000, one change event.
void CarregarTexto(IMemo& Memo, const unsigned char* Bytes, std::size_t Count);

// Loads decode on one of two paths: a portable one, and, on x86-64
// processors with AVX-512 byte compression (F, BW and VBMI2), a wide one that
// takes 64 bytes of ASCII text and line breaks per step. Both give the same
// text.
enum class TDecoder { Portable, Wide };

// The decoder loads use on this processor.
TDecoder BestDecoder();

// CarregarTexto on a chosen decoder (tests compare them). A decoder this
// processor cannot run is replaced by the portable one.
void CarregarTexto(IMemo& Memo, const unsigned char* Bytes, std::size_t Count, TDecoder Decoder);

}  // namespace codec

}  // namespace kestrin
