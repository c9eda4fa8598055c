// Byte streams: the abstract TStream with its buffer operations, the owner
// stream that wraps another stream, memory streams and file streams.
//
// Read and Write transfer up to Count bytes and return the count done (0 at
// the end; a Write also on failure, a file's Read throws EReadError with the
// system's text); ReadBuffer and WriteBuffer move all bytes or throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/memory.h"

namespace kestrin {

class TMemoryStream;

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Base behaviour: refuse with "Reading from %s is not supported" /
    // "Writing to %s is not supported", %s being ClassName().
    virtual int32_t Read(void* Buffer, int32_t Count);
    virtual int32_t Write(const void* Buffer, int32_t Count);
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    virtual void SetSize(int64_t NewSize);
    virtual const char* ClassName() const = 0;

    int64_t Position() { return GetPosition(); }
    void SetPosition(int64_t Pos) { SetPositionImpl(Pos); }
    int64_t Size() { return GetSize(); }

    // All Count bytes or EReadError "Stream read error".
    void ReadBuffer(void* Buffer, int32_t Count);
    // All Count bytes or EWriteError "Stream write error".
    void WriteBuffer(const void* Buffer, int32_t Count);
    // Count 0: all of Source from its beginning; Count > 0: exactly Count
    // bytes from Source's current position; Count < 0: nothing. Moves data in
    // chunks of at most 131072 bytes. Returns the number of bytes copied.
    int64_t CopyFrom(TStream& Source, int64_t Count);

    static constexpr int32_t kCopyChunk = 131072;

private:
    int64_t CopyFromMemory(TMemoryStream& Source, int64_t Count);

protected:
    // WriteBuffer of CopyFrom's own transfer buffer, which is scratch: a
    // stream may change the bytes there if that saves it a copy.
    virtual void WriteScratch(void* Buffer, int32_t Count) { WriteBuffer(Buffer, Count); }
    virtual void InvalidSeek();
    virtual int64_t GetPosition();
    virtual void SetPositionImpl(int64_t Pos);
    virtual int64_t GetSize();
};

// A stream that works on another stream (its Source).
class TOwnerStream : public TStream {
public:
    explicit TOwnerStream(TStream& Source) : FSource(&Source) {}
    ~TOwnerStream() override;

    TStream& Source() const { return *FSource; }
    bool SourceOwner() const { return FOwner; }
    // When set, releasing this stream also releases (deletes) Source, which
    // must then have been allocated with new.
    void SetSourceOwner(bool Owner) { FOwner = Owner; }

protected:
    bool FOwner = false;
    TStream* FSource;
};

// Bytes held in memory. The memory is secret pages (platform/memory.h), wiped
// whenever they are given back, since they usually hold decrypted text.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    const char* ClassName() const override { return "TMemoryStream"; }

    // Makes room for at least Capacity bytes without changing the size.
    void Reserve(std::size_t Capacity);
    // Wipes and releases the memory; size and position become 0.
    void Clear();

    uint8_t* Memory() { return FPages.Data(); }
    const uint8_t* Memory() const { return FPages.Data(); }
    std::size_t SizeBytes() const { return FSize; }

    // Read and Write for callers that work on the bytes where they are kept,
    // which saves a copy. ReadInPlace: up to Count bytes from the position,
    // which moves past them; Count becomes how many (0 at the end).
    // WriteRoom: room for Count bytes at the position, which the caller fills
    // at once; size and position move as Write would move them. Either
    // pointer lasts until the stream next grows.
    const uint8_t* ReadInPlace(std::size_t& Count);
    uint8_t* WriteRoom(std::size_t Count);
    // The stream itself when it is a plain TMemoryStream, whose Read and
    // Write may then be bypassed through the two above; nullptr for any
    // other stream, a class derived from TMemoryStream included.
    static TMemoryStream* Plain(TStream& Stream);
    // Whether p points into this stream's memory.
    bool Holds(const void* p) const {
        const auto* b = static_cast<const uint8_t*>(p);
        return FPages.Data() != nullptr && b >= FPages.Data() && b < FPages.Data() + FPages.Size();
    }

protected:
    int64_t GetSize() override { return static_cast<int64_t>(FSize); }

private:
    void Grow(std::size_t Needed);

    platform::TSecretPages FPages;
    std::size_t FSize = 0;
    std::size_t FPosition = 0;
};

// A stream over an open file of the system (a POSIX file descriptor or a
// Windows handle), with no buffering of its own: every Read and Write is one
// system call (callers move data in large runs). Reads go through
// TSaveFileSystem::Current().Read; a failed one throws EReadError
// "Stream read error: <system text>".
class THandleStream : public TStream {
public:
    explicit THandleStream(std::intptr_t Handle) : FHandle(Handle) {}

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    const char* ClassName() const override { return "THandleStream"; }

    std::intptr_t Handle() const { return FHandle; }

protected:
    int64_t GetSize() override;

    std::intptr_t FHandle;  // -1 when none
};

enum class TFileMode {
    fmOpenRead,           // open an existing file for reading only
    fmOpenReadDenyWrite,  // the same, others may read the file meanwhile
};

// An existing file opened by name (UTF-8) for reading. Failures raise
// EFOpenError with the path and the operating system's text for the error.
// Where the system has share modes, no other program may open the file while
// it is open, except to read it under fmOpenReadDenyWrite. (The program
// writes files through TSafeFileStream.)
class TFileStream : public THandleStream {
public:
    TFileStream(const std::string& FileName, TFileMode Mode);
    ~TFileStream() override;

    const char* ClassName() const override { return "TFileStream"; }
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
};

// The operating system's text for one of its error codes (errno on POSIX
// systems, GetLastError() on Windows).
std::string SystemErrorText(unsigned long ErrorCode);

}  // namespace kestrin
