// Memory for a loaded document: the buffer a load reads and decrypts the file
// into, and the decoded text that the load hands to the editor in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/memory.h"

namespace kestrin {

// Bytes in secret pages (platform::TSecretPages): from 1 MiB on asked for
// huge pages, so that they are faulted in 2 MiB at a time, kept out of swap
// and dumps where the system allows, and wiped and given back as a whole.
class TLoadBuffer {
public:
    TLoadBuffer() = default;
    TLoadBuffer(TLoadBuffer&& Other) noexcept
        : FPages(std::move(Other.FPages)), FWritten(std::exchange(Other.FWritten, 0)) {}
    TLoadBuffer& operator=(TLoadBuffer&& Other) noexcept {
        if (this != &Other) {
            FPages = std::move(Other.FPages);
            FWritten = std::exchange(Other.FWritten, 0);
        }
        return *this;
    }

    // Makes room for at least Capacity bytes; the bytes written so far stay.
    void Reserve(std::size_t Capacity);

    uint8_t* Data() { return FPages.Data(); }
    const uint8_t* Data() const { return FPages.Data(); }
    std::size_t Capacity() const { return FPages.Size(); }
    // Records that the first N bytes hold data (kept when the buffer grows).
    void Written(std::size_t N) { FWritten = N > FWritten ? N : FWritten; }

    // Wipes the memory and gives it back.
    void Release() noexcept {
        FPages.Release();
        FWritten = 0;
    }

private:
    platform::TSecretPages FPages;
    std::size_t FWritten = 0;
};

// A document's text as a load hands it to the editor: valid UTF-8, every line
// break one LF, no U+0000, kept in the buffer it was decoded in. Whoever holds
// it last releases it, which wipes the buffer (the bytes past the text too).
class TLoadedText {
public:
    TLoadedText() = default;
    TLoadedText(TLoadBuffer Buffer, std::size_t Offset, std::size_t Length)
        : FBuffer(std::move(Buffer)), FOffset(Offset), FLength(Length) {}

    std::string_view View() const {
        return FLength == 0 ? std::string_view()
                            : std::string_view(reinterpret_cast<const char*>(FBuffer.Data()) + FOffset, FLength);
    }

private:
    TLoadBuffer FBuffer;
    std::size_t FOffset = 0;
    std::size_t FLength = 0;
};

}  // namespace kestrin
