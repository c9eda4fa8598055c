/*
 * Implements the stream classes. TStream builds position, size, all-or-throw
 * ReadBuffer/WriteBuffer and CopyFrom on top of the virtual Read, Write and Seek. CopyFrom moves
 * data through a transfer buffer that is wiped after use, or reads straight from the pages of a
 * plain memory source. TMemoryStream keeps FSize and FPosition over secret pages; the position may
 * pass the size, and a later write zero-fills the gap. THandleStream loops system reads and writes
 * and throws with the system's text, and TFileStream opens a file by name and closes its handle on
 * destruction.
 */
#include "streams/stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>
#include <vector>

#include "platform/files.h"
#include "platform/memory.h"
#include "platform/system_error.h"
#include "streams/errors.h"
#include "streams/safe_file_stream.h"

namespace kestrin {

// ---- TStream ---------------------------------------------------------------

int32_t TStream::Read(void*, int32_t) {
    // Streams that cannot read keep this, so ReadBuffer and CopyFrom on them raise EStreamError
    // naming the class.
    throw EStreamError(std::string("Reading from ") + ClassName() + " is not supported");
}

int32_t TStream::Write(const void*, int32_t) {
    throw EStreamError(std::string("Writing to ") + ClassName() + " is not supported");
}

// Streams without an override silently ignore size changes.
void TStream::SetSize(int64_t) {}

void TStream::InvalidSeek() { throw EStreamError(std::string("Invalid stream operation")); }

// A relative seek of 0 reports the position without moving it.
int64_t TStream::GetPosition() { return Seek(0, soCurrent); }

void TStream::SetPositionImpl(int64_t Pos) { Seek(Pos, soBeginning); }

// Three seeks; the saved position is restored, so callers see no movement.
int64_t TStream::GetSize() {
    const int64_t saved = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(saved, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
    auto* out = static_cast<uint8_t*>(Buffer);
    int32_t done = 0;
    // Read may return fewer bytes than asked, so the loop retries. A return of 0 or less ends it,
    // e.g. Count 100 with reads of 60 then 0 leaves done 60 and throws. Count 0 or less never
    // loops and never throws.
    while (done < Count) {
        const int32_t n = Read(out + done, Count - done);
        if (n <= 0) break;
        done += n;
    }
    if (done < Count) throw EReadError();
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
    const auto* in = static_cast<const uint8_t*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        const int32_t n = Write(in + done, Count - done);
        // A Write returning 0 (a handle write of nothing, or a memory Write of a non-positive
        // count) ends the loop, and the shortfall becomes EWriteError.
        if (n <= 0) break;
        done += n;
    }
    if (done < Count) throw EWriteError();
}

// CopyFrom from a memory stream: its bytes go to Write from where they are,
// in the same chunks and with the same results as through a transfer buffer.
int64_t TStream::CopyFromMemory(TMemoryStream& Source, int64_t Count) {
    // Count 0 means all of Source from its start, as in CopyFrom.
    if (Count == 0) Source.SetPosition(0);
    int64_t total = 0;
    for (;;) {
        // For Count 300000 this gives 131072, 131072 and 37856, then 0, which ends the loop.
        const std::size_t wanted =
            Count == 0 ? kCopyChunk : static_cast<std::size_t>(std::min<int64_t>(kCopyChunk, Count - total));
        if (wanted == 0) break;
        std::size_t n = wanted;
        const uint8_t* from = Source.ReadInPlace(n);
        // An exact copy that runs short fails as ReadBuffer would; the earlier chunks stay
        // written.
        if (Count > 0 && n < wanted) throw EReadError();
        // WriteBuffer, not WriteScratch: these bytes are the source's own memory and must not be
        // altered.
        if (n > 0) WriteBuffer(from, static_cast<int32_t>(n));
        total += static_cast<int64_t>(n);
        // Reached only for Count 0, where a short chunk marks the end of Source.
        if (n < wanted) break;
    }
    return total;
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    if (Count < 0) return 0;
    // A derived class is excluded by Plain, and so is this stream itself, because its writes could
    // grow the pages while ReadInPlace's pointer is in use.
    if (auto* memory = TMemoryStream::Plain(Source); memory != nullptr && memory != this)
        return CopyFromMemory(*memory, Count);
    // Never larger than Count, so copying 10 bytes allocates 10 bytes, not a full chunk.
    const int32_t chunk = Count > 0 ? static_cast<int32_t>(std::min<int64_t>(kCopyChunk, Count)) : kCopyChunk;
    // The transfer buffer carries plaintext on the save path: wipe it after use.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[chunk]);
    // Declared after buffer, so it is destroyed first: the bytes are wiped before being freed, on
    // normal return and on exceptions alike.
    struct Wipe {
        uint8_t* p;
        int32_t n;
        ~Wipe() { platform::SecureZero(p, static_cast<std::size_t>(n)); }
    } wipe{buffer.get(), chunk};

    if (Count == 0) {
        Source.SetPosition(0);
        int64_t total = 0;
        for (;;) {
            const int32_t n = Source.Read(buffer.get(), chunk);
            if (n > 0) {
                WriteScratch(buffer.get(), n);
                total += n;
            }
            // A read shorter than the chunk is taken as the end of Source.
            if (n < chunk) break;
        }
        return total;
    }

    int64_t remaining = Count;
    while (remaining > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(chunk, remaining));
        // Throws EReadError if Source ends before Count bytes; chunks already written stay
        // written.
        Source.ReadBuffer(buffer.get(), n);
        WriteScratch(buffer.get(), n);
        remaining -= n;
    }
    // Every chunk either completed or threw, so Count is the total.
    return Count;
}

// ---- TOwnerStream ----------------------------------------------------------

TOwnerStream::~TOwnerStream() {
    // Source is deleted only after SetSourceOwner(true).
    if (FOwner) delete FSource;
}

// ---- TMemoryStream ---------------------------------------------------------

TMemoryStream::~TMemoryStream() { Clear(); }

void TMemoryStream::Clear() {
    FPages.Release();
    FSize = FPosition = 0;
}

void TMemoryStream::Reserve(std::size_t Capacity) {
    // Never shrinks.
    if (Capacity <= FPages.Size()) return;
    // Never moved in place: the old pages are wiped as they are given back.
    platform::TSecretPages fresh(Capacity);
    // Only the FSize bytes in use are carried over.
    if (FSize > 0) std::memcpy(fresh.Data(), FPages.Data(), FSize);
    // The move gives the old pages back, which wipes them.
    FPages = std::move(fresh);
}

void TMemoryStream::Grow(std::size_t Needed) {
    if (Needed <= FPages.Size()) return;
    // Growth starts at 4096 and adds half each round, e.g. from empty with Needed 10000: 4096,
    // 6144, 9216, 13824.
    std::size_t capacity = std::max<std::size_t>(FPages.Size(), 4096);
    while (capacity < Needed) capacity += capacity / 2;
    Reserve(capacity);
}

TMemoryStream* TMemoryStream::Plain(TStream& Stream) {
    // An exact type match, so classes derived from TMemoryStream never qualify.
    return typeid(Stream) == typeid(TMemoryStream) ? static_cast<TMemoryStream*>(&Stream) : nullptr;
}

const uint8_t* TMemoryStream::ReadInPlace(std::size_t& Count) {
    // Clipped to the bytes left, e.g. size 100, position 90, Count 50 gives 10; a position at or
    // past the size gives 0.
    Count = FPosition >= FSize ? 0 : std::min(Count, FSize - FPosition);
    const uint8_t* from = FPages.Data() + FPosition;
    FPosition += Count;
    return from;
}

uint8_t* TMemoryStream::WriteRoom(std::size_t Count) {
    const std::size_t end = FPosition + Count;
    Grow(end);
    // After a seek past the end, the gap between the old size and the position is zeroed rather
    // than left with whatever the pages held.
    if (FPosition > FSize) std::memset(FPages.Data() + FSize, 0, FPosition - FSize);
    uint8_t* room = FPages.Data() + FPosition;
    FPosition = end;
    // Writing inside existing data leaves the size unchanged.
    FSize = std::max(FSize, end);
    return room;
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
    std::size_t n = Count <= 0 ? 0 : static_cast<std::size_t>(Count);
    const uint8_t* from = ReadInPlace(n);
    if (n > 0) std::memcpy(Buffer, from, n);
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    std::memcpy(WriteRoom(static_cast<std::size_t>(Count)), Buffer, static_cast<std::size_t>(Count));
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t base = 0;
    switch (Origin) {
        case soBeginning: base = 0; break;
        case soCurrent: base = static_cast<int64_t>(FPosition); break;
        case soEnd: base = static_cast<int64_t>(FSize); break;
    }
    const int64_t target = base + Offset;
    // Negative targets clamp to 0, while positions past the size are kept, e.g. size 100, Seek(50,
    // soEnd) gives 150.
    FPosition = target < 0 ? 0 : static_cast<std::size_t>(target);
    return static_cast<int64_t>(FPosition);
}

void TMemoryStream::SetSize(int64_t NewSize) {
    const std::size_t size = NewSize < 0 ? 0 : static_cast<std::size_t>(NewSize);
    // Growing zero-fills the new bytes; shrinking wipes the bytes cut off.
    if (size > FSize) {
        Grow(size);
        std::memset(FPages.Data() + FSize, 0, size - FSize);
    } else {
        platform::SecureZero(FPages.Data() + size, FSize - size);
    }
    FSize = size;
    // A position past the new size is pulled back to it.
    FPosition = std::min(FPosition, FSize);
}

// ---- THandleStream ---------------------------------------------------------

int32_t THandleStream::Read(void* Buffer, int32_t Count) {
    // A non-positive Count returns 0 without a system call.
    if (Count <= 0) return 0;
    auto* out = static_cast<uint8_t*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        const int64_t n = TSaveFileSystem::Current().Read(FHandle, out + done, static_cast<std::size_t>(Count - done));
        // A failed read must not pass for the end of the file: what follows
        // would take a document cut short for the whole of it.
        if (n < 0) throw EReadError(platform::ErrorText(platform::LastError()));
        // Zero bytes means the end of the file; partial reads keep looping.
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    const auto* in = static_cast<const uint8_t*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        const int64_t n = TSaveFileSystem::Current().Write(FHandle, in + done, static_cast<std::size_t>(Count - done));
        // The system's reason (a full disk, a quota) goes with the error.
        if (n < 0) throw EWriteError(platform::ErrorText(platform::LastError()));
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    return platform::SeekFile(FHandle, Offset, static_cast<int>(Origin));
}

void THandleStream::SetSize(int64_t NewSize) {
    // Failure raises EWriteError without the system's text.
    if (!platform::SetFileSize(FHandle, NewSize)) throw EWriteError();
}

// The file's size comes from the system, not from seeking.
int64_t THandleStream::GetSize() { return platform::FileSize(FHandle); }

// ---- TFileStream -----------------------------------------------------------

namespace {

platform::TOpenMode OpenModeOf(TFileMode Mode) {
    switch (Mode) {
        case TFileMode::fmOpenRead: return platform::TOpenMode::ReadExclusive;
        case TFileMode::fmOpenReadDenyWrite: return platform::TOpenMode::ReadDenyWrite;
    }
    // Reached only for a value outside the enum.
    return platform::TOpenMode::ReadExclusive;
}

}  // namespace

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode)
    : THandleStream(platform::OpenFile(FileName, OpenModeOf(Mode))), FFileName(FileName) {
    // Throwing here skips the destructor, so CloseFile is never called for kNoFile.
    if (FHandle == platform::kNoFile) throw EFOpenError(FileName, platform::ErrorText(platform::LastError()));
}

TFileStream::~TFileStream() { platform::CloseFile(FHandle); }

std::string SystemErrorText(unsigned long ErrorCode) { return platform::ErrorText(ErrorCode); }

}  // namespace kestrin
