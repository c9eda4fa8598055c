#include "storage/content_codec.h"
#include "storage/content_codec_testing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "storage/data_folder.h"
#include "storage/loaded_text.h"
#include "streams/blowfish_stream.h"
#include "streams/errors.h"
#include "streams/safe_file_stream.h"
#include "streams/stream.h"
#include "text/comparison.h"
#include "text/loading.h"
#include "text/utf8_encoder.h"

namespace kestrin {

namespace {

constexpr const char* kEmptyPasswordToEncrypt = "Digite uma senha para encriptar!";
constexpr const char* kEmptyPasswordToDecrypt = "Digite a senha para decriptar!";
constexpr const char* kDecryptErrorMessage = "Erro ao decriptar. A senha está correta?";

constexpr int32_t kReadRequest = 2048;  // size of each read from the decrypting stream

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;

// ---- Serialising: the memo's lines to UTF-8 + CR LF ------------------------

// Walks the memo's lines as they go to the file: every line followed by
// CR LF, except a last line that is empty. Empty lines are held back until
// it is known that another line follows them.
template <class OnLine, class OnBreaks>
void ForEachStoredLine(const IMemo& Memo, OnLine&& onLine, OnBreaks&& onBreaks) {
    std::size_t pendingEmptyLines = 0;
    Memo.ForEachLine([&](std::u16string_view line) {
        if (line.empty()) {
            ++pendingEmptyLines;
            return;
        }
        if (pendingEmptyLines > 0) onBreaks(pendingEmptyLines);
        pendingEmptyLines = 0;
        onLine(line);
    });
    if (pendingEmptyLines > 1) onBreaks(pendingEmptyLines - 1);
}

std::size_t SerialisedSize(const IMemo& Memo, const text::TUtf8Encoder& Encoder) {
    std::size_t size = 0;
    ForEachStoredLine(
        Memo, [&](std::u16string_view line) { size += Encoder.EncodedLength(line) + 2; },
        [&](std::size_t breaks) { size += 2 * breaks; });
    return size;
}

// Serialises Memo through Room(n), which returns where up to n more bytes may
// be written, and Used(k), which records that k of those bytes were. Room is
// asked for at most MaxRoom bytes for a line, when the line's exact length
// is not measured first (a line too long for that is measured, to keep the
// room it asks for in proportion to the line).
template <class Room, class Used>
void Serialise(const IMemo& Memo, const text::TUtf8Encoder& Encoder, std::size_t MaxRoom, Room&& room, Used&& used) {
    using text::TUtf8Encoder;
    ForEachStoredLine(
        Memo,
        [&](std::u16string_view line) {
            const std::size_t bound = TUtf8Encoder::MaxEncodedLength(line.size()) + 2 <= MaxRoom
                                          ? TUtf8Encoder::MaxEncodedLength(line.size())
                                          : Encoder.EncodedLength(line);
            uint8_t* out = room(bound + 2);
            const std::size_t length = Encoder.EncodeLine(line, out);
            out[length] = CR;
            out[length + 1] = LF;
            used(length + 2);
        },
        [&](std::size_t breaks) {
            uint8_t* out = room(2 * breaks);
            for (std::size_t k = 0; k < breaks; ++k) {
                out[2 * k] = CR;
                out[2 * k + 1] = LF;
            }
            used(2 * breaks);
        });
}

// Serialises Memo into Destination through a buffer that is handed on
// whenever it fills: the whole plaintext never has to sit in memory, so a
// save costs no memory in proportion to the document. The stream encrypts
// the buffer where it is, so nothing is copied on the way. The buffer starts
// small, as most documents are a few kilobytes, and doubles each time it
// fills up to 2 MiB: at 2 MiB a write the kernel keeps the file's cached
// pages in large pieces, and a later load of a large file reads it from the
// cache a good deal faster than after small writes.
// Piece(bytes, count) takes each full buffer (and may change its bytes).
template <class HandOn>
void SerialiseInto(const IMemo& Memo, const text::TUtf8Encoder& Encoder, HandOn&& Piece) {
    constexpr std::size_t kFirstChunk = 64 * 1024;
    constexpr std::size_t kLastChunk = std::size_t{2} << 20;
    TMemoryStream chunk;  // wiped when released: it holds plaintext
    chunk.SetSize(kFirstChunk);
    std::size_t filled = 0;
    auto handOn = [&] {
        if (filled > 0) Piece(chunk.Memory(), filled);
        filled = 0;
    };
    Serialise(
        Memo, Encoder, kLastChunk,
        [&](std::size_t n) {
            if (filled + n > chunk.SizeBytes()) {
                handOn();
                // A line longer than the buffer gets a buffer of its own size.
                const std::size_t size = std::max(std::min(2 * chunk.SizeBytes(), kLastChunk), n);
                if (size > chunk.SizeBytes()) chunk.SetSize(static_cast<int64_t>(size));
            }
            return chunk.Memory() + filled;
        },
        [&](std::size_t k) { filled += k; });
    handOn();
}

// ---- Loading -----------------------------------------------------------------

// Replaces the memo's text with the decoded bytes, decoding them in place and
// handing the buffer over with them; returns false, touching nothing, when
// they equal its current text (the buffer is then released, which wipes it).
bool ReplaceFromBuffer(IMemo& Memo, TLoadBuffer Buffer, std::size_t count, text::TTextKernel kernel) {
    uint8_t* bytes = Buffer.Data();
    const text::TByteOrderMark mark = text::ByteOrderMarkOf(bytes, count);
    std::size_t offset = 0;
    if (mark == text::TByteOrderMark::Utf16LE || mark == text::TByteOrderMark::Utf16BE) {
        // UTF-16 text, converted into a buffer of its own.
        const bool bigEndian = mark == text::TByteOrderMark::Utf16BE;
        const std::size_t length = text::Utf16ToUtf8Length(bytes + 2, count - 2, bigEndian);
        TLoadBuffer converted;
        converted.Reserve(std::max<std::size_t>(length, 1));
        text::Utf16ToUtf8(bytes + 2, count - 2, bigEndian, converted.Data());
        converted.Written(length);
        Buffer = std::move(converted);  // the UTF-16 bytes are wiped
        count = length;
        bytes = Buffer.Data();
    } else {
        offset = text::ByteOrderMarkLength(mark);
    }

    text::TTextComparison comparison(bytes + offset, count - offset, kernel);
    Memo.ForEachLine([&](std::u16string_view line) { comparison.NextLine(line); });
    if (comparison.Equal()) return false;
    const std::size_t length = text::DecodeInPlace(bytes + offset, count - offset, kernel);
    Memo.ReplaceText(TLoadedText(std::move(Buffer), offset, length));
    return true;
}

// The zero bytes at the end of decrypted data that complete its last block
// of 8 (7 at most).
std::size_t BlockFill(const uint8_t* bytes, std::size_t count) {
    std::size_t fill = 0;
    while (fill < 7 && fill < count && bytes[count - 1 - fill] == 0) ++fill;
    return fill;
}

// The file's bytes, read into the load buffer in large runs, as the source of
// the decrypting stream. A system call per 2048-byte request costs far more
// than the decryption on some machines; this way the file takes a few calls.
// The stream's requests land where the bytes already are, so they are
// decrypted in place and nothing is copied.
class TLoadedFile : public TStream {
public:
    explicit TLoadedFile(TLoadBuffer& Buffer) : FBuffer(Buffer) {}

    // Reads the file to its end, starting with room for expected bytes plus
    // one request. A failed read throws (EReadError).
    void ReadAll(TStream& File, std::size_t expected) {
        constexpr std::size_t kRun = std::size_t{1} << 30;
        FBuffer.Reserve(expected + kReadRequest);
        for (;;) {
            if (FSize == FBuffer.Capacity()) FBuffer.Reserve(FBuffer.Capacity() * 2);  // the file grew
            const std::size_t room = std::min(kRun, FBuffer.Capacity() - FSize);
            const int32_t n = File.Read(FBuffer.Data() + FSize, static_cast<int32_t>(room));
            if (n <= 0) break;
            FSize += static_cast<std::size_t>(n);
            FBuffer.Written(FSize);
        }
    }

    int32_t Read(void* Buffer, int32_t Count) override {
        if (Count <= 0 || FPos >= FSize) return 0;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(Count), FSize - FPos);
        const uint8_t* from = FBuffer.Data() + FPos;
        if (Buffer != from) std::memmove(Buffer, from, n);
        FPos += n;
        return static_cast<int32_t>(n);
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        const int64_t base = Origin == soBeginning ? 0
                             : Origin == soCurrent ? static_cast<int64_t>(FPos)
                                                   : static_cast<int64_t>(FSize);
        FPos = static_cast<std::size_t>(std::clamp<int64_t>(base + Offset, 0, static_cast<int64_t>(FSize)));
        return static_cast<int64_t>(FPos);
    }
    const char* ClassName() const override { return "TLoadedFile"; }

    std::size_t Size() const { return FSize; }

protected:
    int64_t GetSize() override { return static_cast<int64_t>(FSize); }

private:
    TLoadBuffer& FBuffer;
    std::size_t FSize = 0;
    std::size_t FPos = 0;
};

}  // namespace

TSaveResult EncriptarParaArquivo(IMemo& Memo, const std::string& CaminhoArquivo, const std::string& Senha,
                                 IDialogs& Dialogs, text::TTextKernel Kernel) {
    if (Senha.empty()) {
        Dialogs.ShowMessage(kEmptyPasswordToEncrypt);
        return TSaveResult::EmptyPassword;
    }

    WriteEncryptedText(Memo, CaminhoArquivo, Senha, Kernel);
    Dialogs.ShowMessage(kSavedMessage);
    return TSaveResult::Written;
}

void WriteEncryptedText(const IMemo& Memo, const std::string& Path, const std::string& Senha,
                        text::TTextKernel Kernel) {
    // The target is replaced only by Commit: until then a failure leaves
    // the old file as it was and removes the temporary one.
    TSafeFileStream FileStream(Path);
    {
        TBlowFishEncryptStream EncryptStream(Senha, FileStream);
        SerialiseInto(Memo, text::TUtf8Encoder(Kernel), [&](uint8_t* bytes, std::size_t count) {
            EncryptStream.WriteInPlace(bytes, static_cast<int32_t>(count));
        });
        // The last block goes out here, where a failure can still be reported.
        EncryptStream.Flush();
    }
    FileStream.Commit();
}

TLoadResult DecriptarDeArquivo(IMemo& Memo, const std::string& CaminhoArquivo, const std::string& Senha,
                               IDialogs& Dialogs, text::TTextKernel Kernel,
                               const std::function<bool()>& AcceptNotText) {
    if (Senha.empty()) {
        Dialogs.ShowMessage(kEmptyPasswordToDecrypt);
        return TLoadResult::EmptyPassword;
    }
    if (!FileExists(CaminhoArquivo)) return TLoadResult::NoFile;

    TFileStream FileStream(CaminhoArquivo, TFileMode::fmOpenReadDenyWrite);
    TLoadBuffer MemStream;  // the file's bytes, then, decrypted in place, the plaintext
    TLoadedFile LoadedFile(MemStream);
    TBlowFishDeCryptStream DecryptStream(Senha, LoadedFile);

    try {
        // Every block of the file, a partial last one included, gives 8 bytes.
        const int64_t fileSize = FileStream.Size();
        LoadedFile.ReadAll(FileStream, fileSize > 0 ? static_cast<std::size_t>(fileSize) : 0);
        const std::size_t expected = (LoadedFile.Size() + 7) / 8 * 8;
        MemStream.Reserve(expected + kReadRequest);

        // The decrypted requests land at the place their bytes were read to.
        std::size_t received = 0;
        int32_t BytesLidos;
        do {
            BytesLidos = DecryptStream.Read(MemStream.Data() + received, kReadRequest);
            if (BytesLidos > 0) received += static_cast<std::size_t>(BytesLidos);
            MemStream.Written(received);
        } while (BytesLidos > 0);

        const bool isText = text::IsStoredText(MemStream.Data(), received - BlockFill(MemStream.Data(), received));
        if (!isText && AcceptNotText && !AcceptNotText()) return TLoadResult::Declined;

        // The plaintext goes to the editor with the buffer it is in.
        if (ReplaceFromBuffer(Memo, std::move(MemStream), received, Kernel)) Memo.NotifyChange();
        return isText ? TLoadResult::Loaded : TLoadResult::NotText;
    } catch (const std::exception& error) {
        Dialogs.ShowMessage(std::string(kDecryptErrorMessage) + "\r\n" + error.what());
        return TLoadResult::Failed;
    }
}

void SerialiseTextInPieces(const IMemo& Memo, const std::function<void(uint8_t*, std::size_t)>& Piece,
                           text::TTextKernel Kernel) {
    SerialiseInto(Memo, text::TUtf8Encoder(Kernel), Piece);
}

bool ReplaceTextWithPlaintext(IMemo& Memo, TLoadBuffer Plaintext, std::size_t Count, text::TTextKernel Kernel) {
    return ReplaceFromBuffer(Memo, std::move(Plaintext), Count, Kernel);
}

std::string SerialiseText(const IMemo& Memo, text::TTextKernel Kernel) {
    const text::TUtf8Encoder encoder(Kernel);
    std::string plaintext;
    plaintext.reserve(SerialisedSize(Memo, encoder));
    std::size_t filled = 0;
    Serialise(
        Memo, encoder, SIZE_MAX,
        [&](std::size_t n) {
            if (plaintext.size() < filled + n) plaintext.resize(filled + n);
            return reinterpret_cast<uint8_t*>(plaintext.data()) + filled;
        },
        [&](std::size_t k) { filled += k; });
    plaintext.resize(filled);
    return plaintext;
}

void LoadText(IMemo& Memo, const unsigned char* Bytes, std::size_t Count, text::TTextKernel Kernel) {
    TLoadBuffer copy;  // decoded in place, so the caller's bytes stay as they are
    copy.Reserve(std::max<std::size_t>(Count, 1));
    if (Count > 0) std::memcpy(copy.Data(), Bytes, Count);
    copy.Written(Count);
    if (ReplaceFromBuffer(Memo, std::move(copy), Count, Kernel)) Memo.NotifyChange();
}

}  // namespace kestrin
