// The encrypting and decrypting streams: the stored byte format against an
// independent Blowfish, block padding, key phrases, positions and seeking,
// and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "streams/blowfish_stream.h"
#include "streams/errors.h"
#include "streams/stream.h"
#include "streams/stream_testing.h"
#include "tests/reference/blowfish_reference.h"

namespace kestrin::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Contents(TMemoryStream& stream) { return Bytes(stream.Memory(), stream.Memory() + stream.SizeBytes()); }

void Fill(TMemoryStream& stream, const Bytes& bytes) {
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(0);
}

// The stored format computed independently: zero-completed last block, each
// block through the reference Blowfish with its two halves byte-reversed.
Bytes ReferenceCipher(const std::string& keyPhrase, const Bytes& plain, bool decrypting = false) {
    const std::string in(plain.begin(), plain.end());
    const std::string out = decrypting ? test::ReferenceDecrypt(keyPhrase, in) : test::ReferenceEncrypt(keyPhrase, in);
    return ToBytes(out);
}

Bytes Encrypt(const std::string& keyPhrase, const Bytes& plain) {
    TMemoryStream file;
    {
        TBlowFishEncryptStream encryptor(keyPhrase, file);
        encryptor.WriteBuffer(plain.data(), static_cast<int32_t>(plain.size()));
    }
    return Contents(file);
}

// Reads the way the content file reader does: requests of `chunk` bytes
// until Read returns 0.
Bytes Decrypt(const std::string& keyPhrase, const Bytes& cipher, int32_t chunk = 2048) {
    TMemoryStream file;
    Fill(file, cipher);
    TBlowFishDeCryptStream decryptor(keyPhrase, file);
    Bytes plain;
    std::vector<uint8_t> buffer(static_cast<std::size_t>(chunk));
    for (;;) {
        const int32_t n = decryptor.Read(buffer.data(), chunk);
        if (n <= 0) break;
        plain.insert(plain.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_EQ(decryptor.Position(), static_cast<int64_t>(plain.size()));
    return plain;
}

Bytes ZeroPadded(Bytes bytes) {
    bytes.resize((bytes.size() + 7) / 8 * 8, 0);
    return bytes;
}

// A destination that takes at most `capacity` bytes in all, then nothing.
class LimitedStream : public TMemoryStream {
public:
    explicit LimitedStream(std::size_t capacity) : FLeft(capacity) {}
    int32_t Write(const void* Buffer, int32_t Count) override {
        ++WriteCalls;
        const auto n = static_cast<int32_t>(std::min<std::size_t>(FLeft, static_cast<std::size_t>(Count)));
        FLeft -= static_cast<std::size_t>(n);
        return n > 0 ? TMemoryStream::Write(Buffer, n) : 0;
    }
    int WriteCalls = 0;

private:
    std::size_t FLeft;
};

// A memory stream the cipher streams cannot see into (any class derived from
// TMemoryStream), so they go through its Read and Write.
class OpaqueMemoryStream : public TMemoryStream {};

// A source that hands over at most `piece` bytes per Read, like a pipe.
class PiecewiseStream : public TMemoryStream {
public:
    explicit PiecewiseStream(int32_t piece) : FPiece(piece) {}
    int32_t Read(void* Buffer, int32_t Count) override { return TMemoryStream::Read(Buffer, std::min(Count, FPiece)); }

private:
    int32_t FPiece;
};

template <typename Error>
void ExpectError(const std::function<void()>& action, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "expected an error: " << message;
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

void ExpectSeekRefused(const std::function<void()>& action) {
    ExpectError<EBlowFishError>(action, "Seek not allowed on encryption streams");
}

// ---- the stored format -----------------------------------------------------

TEST(BlowFishStreamFormat, RandomWritesAndReadsMatchOpenSsl) {
    // Random keys (binary bytes, 1 to 70 long so that the 56-byte limit is
    // crossed), random plaintexts, written in random pieces and read back in
    // random pieces. Some plaintexts exceed the bulk scratch buffer. Every
    // other round the file is a memory stream the cipher streams work on in
    // place, the others one they must go through Read and Write for.
    std::mt19937 rng(7);
    const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 150; ++round) {
        std::string phrase(static_cast<std::size_t>(uniform(1, 70)), '\0');
        for (char& c : phrase) c = static_cast<char>(uniform(0, 255));
        const int sizeClass = uniform(0, 9);
        const int length = sizeClass == 0 ? uniform(150000, 300000) : uniform(0, 3000);
        Bytes plain(static_cast<std::size_t>(length));
        for (auto& b : plain) b = static_cast<uint8_t>(uniform(0, 255));

        // Pieces: one call, byte by byte, or random sizes (0 included); each
        // written by Write or, from a scratch copy, by WriteInPlace.
        const int splitStyle = uniform(0, 2);
        const bool inPlace = uniform(0, 1) == 1;
        const int maxPiece = length > 100000 ? 70000 : 300;
        const std::unique_ptr<TMemoryStream> fileStream =
            round % 2 == 0 ? std::make_unique<TMemoryStream>() : std::make_unique<OpaqueMemoryStream>();
        TMemoryStream& file = *fileStream;
        {
            TBlowFishEncryptStream encryptor(phrase, file);
            for (std::size_t done = 0; done < plain.size();) {
                std::size_t piece = plain.size() - done;
                if (splitStyle == 1 && length < 5000) piece = 1;
                if (splitStyle == 2)
                    piece = std::min<std::size_t>(piece, static_cast<std::size_t>(uniform(0, maxPiece)));
                if (inPlace) {
                    // The caller's buffer is scratch: a copy of the piece.
                    Bytes scratch(plain.begin() + static_cast<std::ptrdiff_t>(done),
                                  plain.begin() + static_cast<std::ptrdiff_t>(done + piece));
                    encryptor.WriteInPlace(scratch.data(), static_cast<int32_t>(piece));
                } else {
                    EXPECT_EQ(encryptor.Write(plain.data() + done, static_cast<int32_t>(piece)),
                              static_cast<int32_t>(piece));
                }
                done += piece;
                ASSERT_EQ(encryptor.Position(), static_cast<int64_t>(done));
                ASSERT_EQ(file.SizeBytes(), done / 8 * 8);  // full blocks leave at once
            }
        }
        ASSERT_EQ(Contents(file), ReferenceCipher(phrase, plain)) << "round " << round;

        file.SetPosition(0);
        TBlowFishDeCryptStream decryptor(phrase, file);
        Bytes back;
        std::vector<uint8_t> buffer(static_cast<std::size_t>(maxPiece) + 1);
        for (;;) {
            const int32_t want = uniform(1, maxPiece);
            const int32_t n = decryptor.Read(buffer.data(), want);
            ASSERT_GE(n, 0);
            if (n == 0) break;
            back.insert(back.end(), buffer.begin(), buffer.begin() + n);
            // Only the blocks of the bytes delivered so far are fetched.
            ASSERT_EQ(file.Position(), static_cast<int64_t>((back.size() + 7) / 8 * 8));
            if (n < want) {
                ASSERT_EQ(back.size(), file.SizeBytes());
            }
        }
        ASSERT_EQ(back, ZeroPadded(plain)) << "round " << round;
        EXPECT_EQ(decryptor.Read(buffer.data(), 1), 0);  // stays at the end
    }
}

TEST(BlowFishStreamFormat, LastBlockIsCompletedWithZeros) {
    struct Case {
        std::size_t plainLength;
        std::size_t fileLength;
    };
    for (const Case c : {Case{0, 0}, Case{1, 8}, Case{7, 8}, Case{8, 8}, Case{9, 16}, Case{16, 16}}) {
        SCOPED_TRACE(c.plainLength);
        Bytes plain(c.plainLength);
        for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(0xA0 + i);
        const Bytes file = Encrypt("key", plain);
        EXPECT_EQ(file.size(), c.fileLength);
        Bytes expected = plain;
        expected.resize(c.fileLength, 0);
        EXPECT_EQ(Decrypt("key", file), expected);
        EXPECT_EQ(Decrypt("key", file, 1), expected);
    }
}

TEST(BlowFishStreamFormat, EmptyFileReadsAsNothing) {
    TMemoryStream file;
    TBlowFishDeCryptStream decryptor("key", file);
    uint8_t buffer[4];
    EXPECT_EQ(decryptor.Read(buffer, 4), 0);
    ExpectError<EReadError>([&] { decryptor.ReadBuffer(buffer, 4); }, "Stream read error");
    decryptor.ReadBuffer(buffer, 0);  // nothing wanted, nothing missing
}

TEST(BlowFishStreamFormat, CiphertextCutInsideABlockDecryptsToWholeBlocks) {
    const Bytes file = Encrypt("key", ToBytes("sixteen bytes!!!"));
    const Bytes cut(file.begin(), file.begin() + 13);
    // The last 5 bytes are completed with zeros and decrypted as one block.
    Bytes expected(cut.begin(), cut.begin() + 8);
    expected.resize(16, 0);
    std::copy(cut.begin() + 8, cut.end(), expected.begin() + 8);
    expected = ReferenceCipher("key", expected, /*decrypting=*/true);
    for (const int32_t chunk : {1, 3, 8, 13, 2048}) {
        EXPECT_EQ(Decrypt("key", cut, chunk), expected) << "reads of " << chunk;
    }
}

TEST(BlowFishStreamFormat, SourceThatHandsOverPartsOfBlocks) {
    // Every short read is taken as a block completed with zeros, and reading
    // goes on behind it.
    const Bytes plain = ToBytes("a plaintext that runs over several blocks");
    const Bytes cipher = Encrypt("key", plain);
    Bytes expected;
    for (std::size_t i = 0; i < cipher.size(); i += 5) {
        Bytes block(cipher.begin() + i, cipher.begin() + std::min(i + 5, cipher.size()));
        block.resize(8, 0);
        const Bytes clear = ReferenceCipher("key", block, /*decrypting=*/true);
        expected.insert(expected.end(), clear.begin(), clear.end());
    }
    for (const int32_t chunk : {3, 8, 64}) {
        PiecewiseStream file(5);
        Fill(file, cipher);
        TBlowFishDeCryptStream decryptor("key", file);
        Bytes back(expected.size() + 8);
        std::size_t got = 0;
        while (const int32_t n =
                   decryptor.Read(back.data() + got, std::min<int32_t>(chunk, static_cast<int32_t>(back.size() - got))))
            got += static_cast<std::size_t>(n);
        back.resize(got);
        EXPECT_EQ(back, expected) << "reads of " << chunk;
    }
}

TEST(BlowFishStreamFormat, FileRoundTrip) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kestrin_crypto_test_" + std::to_string(::getpid()))).string();
    Bytes plain(100000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 31);
    {
        TCreatedFileStream file(path);
        TBlowFishEncryptStream encryptor("file key", file);
        encryptor.WriteBuffer(plain.data(), static_cast<int32_t>(plain.size() - 3));
    }
    Bytes back(plain.size());
    {
        TFileStream file(path, TFileMode::fmOpenRead);
        EXPECT_EQ(file.Size(), static_cast<int64_t>(plain.size()));
        TBlowFishDeCryptStream decryptor("file key", file);
        decryptor.ReadBuffer(back.data(), static_cast<int32_t>(back.size()));
        EXPECT_EQ(decryptor.Read(back.data(), 1), 0);
    }
    std::remove(path.c_str());
    std::fill(plain.end() - 3, plain.end(), 0);
    EXPECT_EQ(back, plain);
}

// ---- key phrases -----------------------------------------------------------

TEST(BlowFishStreamKeyPhrase, OnlyTheFirst56BytesCount) {
    const std::string base(55, 'k');
    const Bytes plain = ToBytes("secret");
    const Bytes file56 = Encrypt(base + "x", plain);

    EXPECT_EQ(Encrypt(base + "xyz", plain), file56);        // 57 bytes and more: the rest is ignored
    EXPECT_NE(Encrypt(base + "y", plain), file56);          // the 56th byte counts
    EXPECT_NE(Encrypt(base, plain), file56);                // and is not implied
    EXPECT_EQ(file56, ReferenceCipher(base + "x", plain));  // the key is the bytes as they stand

    // A two-byte character at bytes 56-57: only its lead byte is key.
    const std::string straddling = base + "\xC3\xA9";
    EXPECT_EQ(Encrypt(straddling, plain), Encrypt(base + "\xC3", plain));
    EXPECT_EQ(Encrypt(straddling, plain), ReferenceCipher(base + "\xC3", plain));

    // A zero byte inside a phrase is an ordinary key byte.
    EXPECT_NE(Encrypt(std::string("a\0b", 3), plain), Encrypt("a", plain));
}

TEST(BlowFishStreamKeyPhrase, EmptyPhraseIsRefusedBeforeTouchingTheStream) {
    TMemoryStream file;
    Fill(file, ToBytes("untouched"));
    file.SetPosition(3);
    const std::string message = "Empty passphrase is not allowed in constructor";
    ExpectError<EBlowFishError>([&] { TBlowFishEncryptStream s("", file); }, message);
    ExpectError<EBlowFishError>([&] { TBlowFishDeCryptStream s("", file); }, message);
    EXPECT_EQ(file.Position(), 3);
    EXPECT_EQ(Contents(file), ToBytes("untouched"));
}

// ---- positions, flushing and seeking ---------------------------------------

TEST(BlowFishEncryptStream, PositionFlushAndRelease) {
    TMemoryStream file;
    {
        TBlowFishEncryptStream encryptor("key", file);
        encryptor.WriteBuffer("123456789", 9);
        EXPECT_EQ(encryptor.Position(), 9);
        EXPECT_EQ(file.SizeBytes(), 8u);  // the ninth byte waits
    }
    EXPECT_EQ(file.SizeBytes(), 16u);

    // Flush completes the block; later bytes start a new one; the position
    // counts only the bytes written.
    TMemoryStream flushed;
    {
        TBlowFishEncryptStream encryptor("key", flushed);
        encryptor.Flush();  // nothing pending: nothing written
        EXPECT_EQ(flushed.SizeBytes(), 0u);
        encryptor.WriteBuffer("abc", 3);
        encryptor.Flush();
        EXPECT_EQ(flushed.SizeBytes(), 8u);
        EXPECT_EQ(encryptor.Position(), 3);
        encryptor.Flush();
        EXPECT_EQ(flushed.SizeBytes(), 8u);
        encryptor.WriteBuffer("de", 2);
    }
    EXPECT_EQ(Contents(flushed), ReferenceCipher("key", ToBytes(std::string("abc\0\0\0\0\0de", 10))));
}

TEST(BlowFishEncryptStream, OnlyTheCurrentPositionMayBeAsked) {
    TMemoryStream file;
    TBlowFishEncryptStream encryptor("key", file);
    EXPECT_EQ(encryptor.Seek(0, soCurrent), 0);
    ExpectSeekRefused([&] { encryptor.Seek(0, soBeginning); });
    ExpectSeekRefused([&] { encryptor.SetPosition(0); });
    encryptor.WriteBuffer("12345", 5);
    EXPECT_EQ(encryptor.Seek(0, soCurrent), 5);
    ExpectSeekRefused([&] { encryptor.Seek(5, soBeginning); });
    ExpectSeekRefused([&] { encryptor.Seek(1, soCurrent); });
    ExpectSeekRefused([&] { encryptor.Seek(0, soEnd); });
    ExpectSeekRefused([&] { encryptor.Size(); });
    ExpectError<EStreamError>(
        [&] {
            char c;
            encryptor.Read(&c, 1);
        },
        "Reading from TBlowFishEncryptStream is not supported");
    EXPECT_EQ(encryptor.Position(), 5);
}

TEST(BlowFishEncryptStream, DestinationThatTakesTooLittle) {
    const Bytes plain(1000, 0x33);
    const Bytes full = ReferenceCipher("key", plain);
    // The destination stops after nothing, part of a block, one block or
    // several blocks; what it took is the start of the right ciphertext.
    for (const std::size_t capacity : {0, 4, 8, 100}) {
        SCOPED_TRACE(capacity);
        LimitedStream file(capacity);
        auto encryptor = std::make_unique<TBlowFishEncryptStream>("key", file);
        ExpectError<EWriteError>([&] { encryptor->Write(plain.data(), static_cast<int32_t>(plain.size())); },
                                 "Stream write error");
        EXPECT_TRUE(std::equal(file.Memory(), file.Memory() + file.SizeBytes(), full.begin()));
        EXPECT_EQ(file.SizeBytes(), capacity);
        encryptor.reset();  // releasing a failed stream does not throw
    }
}

TEST(BlowFishEncryptStream, BytesTakenFromTheDestinationsOwnMemory) {
    // Growing the memory stream moves its bytes; a write of bytes that were
    // there must still encrypt them, not what is left where they were.
    Bytes start(4096);
    for (std::size_t i = 0; i < start.size(); ++i) start[i] = static_cast<uint8_t>(i * 7);
    TMemoryStream file;
    file.WriteBuffer(start.data(), static_cast<int32_t>(start.size()));
    {
        TBlowFishEncryptStream encryptor("key", file);
        encryptor.WriteBuffer(file.Memory(), 4000);
    }
    Bytes expected = start;
    const Bytes cipher = ReferenceCipher("key", Bytes(start.begin(), start.begin() + 4000));
    expected.insert(expected.end(), cipher.begin(), cipher.end());
    EXPECT_TRUE(Contents(file) == expected);
}

TEST(BlowFishEncryptStream, RefusedBlockIsNotSentAgainOnRelease) {
    // Once the destination refused a block, the release must not send that
    // block (already encrypted in place) a second time.
    const std::function<void(TBlowFishEncryptStream&)> failures[] = {
        [](TBlowFishEncryptStream& e) {  // the last block, through Flush
            e.WriteBuffer("123456789", 9);
            e.Flush();
        },
        [](TBlowFishEncryptStream& e) {  // a pending block completed by Write
            e.WriteBuffer("123456789", 9);
            e.WriteBuffer("abcdefghijklmnop", 16);
        },
    };
    for (const auto& fail : failures) {
        LimitedStream file(10);
        auto encryptor = std::make_unique<TBlowFishEncryptStream>("key", file);
        ExpectError<EWriteError>([&] { fail(*encryptor); }, "Stream write error");
        const int callsBefore = file.WriteCalls;
        encryptor.reset();
        EXPECT_EQ(file.WriteCalls, callsBefore);
        EXPECT_EQ(file.SizeBytes(), 10u);
    }
}

TEST(BlowFishDeCryptStream, SeekingRewindsOrSkipsForward) {
    Bytes plain(40);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i + 1);
    TMemoryStream file;
    const Bytes prefix = ToBytes("header");  // the cipher data starts where the source stood
    file.WriteBuffer(prefix.data(), static_cast<int32_t>(prefix.size()));
    const Bytes cipher = Encrypt("key", plain);
    file.WriteBuffer(cipher.data(), static_cast<int32_t>(cipher.size()));
    file.SetPosition(static_cast<int64_t>(prefix.size()));

    TBlowFishDeCryptStream decryptor("key", file);
    uint8_t buffer[40];
    decryptor.ReadBuffer(buffer, 20);
    EXPECT_EQ(decryptor.Position(), 20);
    EXPECT_EQ(decryptor.Seek(0, soCurrent), 20);

    EXPECT_EQ(decryptor.Seek(0, soBeginning), 0);  // rewind
    EXPECT_EQ(decryptor.Position(), 0);
    decryptor.ReadBuffer(buffer, 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), Bytes(plain.begin(), plain.begin() + 3));

    EXPECT_EQ(decryptor.Seek(5, soCurrent), 8);  // skips 5 bytes
    decryptor.ReadBuffer(buffer, 1);
    EXPECT_EQ(buffer[0], plain[8]);
    EXPECT_EQ(decryptor.Seek(20, soBeginning), 20);  // forward from the start
    decryptor.ReadBuffer(buffer, 1);
    EXPECT_EQ(buffer[0], plain[20]);
    EXPECT_EQ(decryptor.Seek(21, soBeginning), 21);  // already there

    ExpectSeekRefused([&] { decryptor.Seek(3, soBeginning); });
    ExpectSeekRefused([&] { decryptor.Seek(-1, soCurrent); });
    ExpectSeekRefused([&] { decryptor.Seek(0, soEnd); });
    ExpectSeekRefused([&] { decryptor.Seek(100, soEnd); });
    ExpectSeekRefused([&] { decryptor.Size(); });
    EXPECT_EQ(decryptor.Position(), 21);

    ExpectError<EReadError>([&] { decryptor.Seek(50, soBeginning); }, "Stream read error");
    ExpectError<EStreamError>([&] { decryptor.Write("x", 1); }, "Writing to TBlowFishDeCryptStream is not supported");

    // After the end, a rewind starts again at the first block.
    decryptor.SetPosition(0);
    EXPECT_EQ(decryptor.Read(buffer, 40), 40);
    EXPECT_EQ(Bytes(buffer, buffer + 40), plain);
}

}  // namespace
}  // namespace kestrin::test
