// The byte-stream operations the cipher streams and their callers rely on:
// memory streams, ReadBuffer / WriteBuffer and CopyFrom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "streams/blowfish_stream.h"
#include "streams/errors.h"
#include "streams/stream.h"

namespace kestrin::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Contents(const TMemoryStream& stream) { return Bytes(stream.Memory(), stream.Memory() + stream.SizeBytes()); }

Bytes Pattern(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 251);
    return bytes;
}

TMemoryStream& Filled(TMemoryStream& stream, const Bytes& bytes) {
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return stream;
}

// Hands over at most `piece` bytes per call in either direction, and counts
// the Write calls.
class TrickleStream : public TMemoryStream {
public:
    explicit TrickleStream(int32_t piece) : FPiece(piece) {}
    int32_t Read(void* Buffer, int32_t Count) override { return TMemoryStream::Read(Buffer, std::min(Count, FPiece)); }
    int32_t Write(const void* Buffer, int32_t Count) override {
        ++WriteCalls;
        return TMemoryStream::Write(Buffer, std::min(Count, FPiece));
    }
    int WriteCalls = 0;

private:
    int32_t FPiece;
};

TEST(MemoryStream, PositionSizeAndGaps) {
    TMemoryStream stream;
    EXPECT_EQ(stream.Size(), 0);
    stream.WriteBuffer("abcdef", 6);
    EXPECT_EQ(stream.Position(), 6);
    EXPECT_EQ(stream.Size(), 6);
    EXPECT_EQ(stream.Position(), 6);  // Size does not move the position

    EXPECT_EQ(stream.Seek(-2, soEnd), 4);
    char two[2];
    EXPECT_EQ(stream.Read(two, 5), 2);
    EXPECT_EQ(std::string(two, 2), "ef");
    EXPECT_EQ(stream.Read(two, 1), 0);  // at the end

    // Writing past the end fills the gap with zeros.
    stream.SetPosition(8);
    stream.WriteBuffer("z", 1);
    EXPECT_EQ(Contents(stream), Bytes({'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 'z'}));

    stream.SetSize(3);
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_EQ(Contents(stream), Bytes({'a', 'b', 'c'}));
    stream.SetSize(5);
    EXPECT_EQ(Contents(stream), Bytes({'a', 'b', 'c', 0, 0}));
}

TEST(StreamBuffers, ReadBufferAndWriteBufferLoopUntilDoneOrStuck) {
    TrickleStream source(3);
    Filled(source, Pattern(10)).SetPosition(0);
    uint8_t buffer[10];
    source.ReadBuffer(buffer, 10);  // four Read calls
    EXPECT_EQ(Bytes(buffer, buffer + 10), Pattern(10));
    source.ReadBuffer(buffer, 0);  // nothing missing at the end
    source.SetPosition(4);
    try {
        source.ReadBuffer(buffer, 7);
        ADD_FAILURE() << "expected EReadError";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }

    TrickleStream sink(3);
    sink.WriteBuffer(buffer, 10);
    EXPECT_EQ(sink.WriteCalls, 4);
    EXPECT_EQ(sink.SizeBytes(), 10u);

    TrickleStream refusing(0);
    try {
        refusing.WriteBuffer(buffer, 1);
        ADD_FAILURE() << "expected EWriteError";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
    }
}

TEST(StreamCopyFrom, CountSelectsWhatIsCopied) {
    const Bytes data = Pattern(300000);  // more than two transfer buffers
    struct Case {
        int64_t startPosition;
        int64_t count;
        int64_t result;
        std::size_t copiedFrom;
        std::size_t copiedLength;
    };
    const Case cases[] = {
        {1000, 0, 300000, 0, 300000},          // 0: everything, from the beginning
        {1000, 200000, 200000, 1000, 200000},  // positive: from the current position
        {1000, -1, 0, 0, 0},                   // negative: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        TMemoryStream source;
        Filled(source, data).SetPosition(c.startPosition);
        TMemoryStream dest;
        EXPECT_EQ(dest.CopyFrom(source, c.count), c.result);
        EXPECT_EQ(Contents(dest), Bytes(data.begin() + static_cast<std::ptrdiff_t>(c.copiedFrom),
                                        data.begin() + static_cast<std::ptrdiff_t>(c.copiedFrom + c.copiedLength)));
    }
}

TEST(StreamCopyFrom, ShortSourceFailsAfterPassingOnWholeChunks) {
    TMemoryStream source;
    Filled(source, Pattern(200000)).SetPosition(0);
    TMemoryStream dest;
    EXPECT_THROW(dest.CopyFrom(source, 300000), EReadError);
    EXPECT_EQ(dest.SizeBytes(), static_cast<std::size_t>(TStream::kCopyChunk));
}

TEST(StreamCopyFrom, IntoAnEncryptingStreamAsTheSaveDoes) {
    // The whole memory stream copied in (by its size, or by a count of 0),
    // against one WriteBuffer of the same bytes; an empty memory stream gives
    // an empty file. The source keeps its plaintext.
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{300001}})
        for (const bool bySize : {true, false}) {
            SCOPED_TRACE(size);
            const Bytes plain = Pattern(size);
            TMemoryStream memory;
            Filled(memory, plain).SetPosition(0);
            TMemoryStream copied;
            {
                TBlowFishEncryptStream encryptor("key", copied);
                EXPECT_EQ(encryptor.CopyFrom(memory, bySize ? memory.Size() : 0), static_cast<int64_t>(size));
                EXPECT_EQ(encryptor.Position(), static_cast<int64_t>(size));
            }
            EXPECT_TRUE(Contents(memory) == plain);
            TMemoryStream written;
            {
                TBlowFishEncryptStream encryptor("key", written);
                encryptor.WriteBuffer(plain.data(), static_cast<int32_t>(plain.size()));
            }
            EXPECT_EQ(copied.SizeBytes(), (size + 7) / 8 * 8);
            EXPECT_TRUE(Contents(copied) == Contents(written));
        }
}

}  // namespace
}  // namespace kestrin::test
