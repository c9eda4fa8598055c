// The decrypting stream's Read and Seek driven by the input: the first half
// of the input is a program of calls, the second half the ciphertext.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "streams/blowfish_stream.h"
#include "streams/errors.h"
#include "streams/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The program takes 1 to size-1 bytes after the first, so the cipher may be empty: size 10
    // with data[0] 20 gives 20 % 9 + 1 = 3 program bytes and 6 cipher bytes.
    const size_t programSize = data[0] % (size - 1) + 1;
    const uint8_t* program = data + 1;
    const uint8_t* cipher = data + 1 + programSize;
    const size_t cipherSize = size - 1 - programSize;

    kestrin::TMemoryStream source;
    source.WriteBuffer(cipher, static_cast<int32_t>(cipherSize));
    source.SetPosition(0);
    kestrin::TBlowFishDeCryptStream stream("k", source);
    // The ciphertext rounded up to whole 8-byte blocks is the furthest position the stream may
    // report: 6 bytes give 8.
    const int64_t available = static_cast<int64_t>((cipherSize + 7) / 8 * 8);

    std::vector<uint8_t> buffer(256);
    for (size_t i = 0; i < programSize; ++i) {
        const uint8_t op = program[i];
        // The low three bits pick the call and the upper five its amount, 0 to 31, so the 256-byte
        // buffer always suffices.
        const int32_t amount = op >> 3;
        try {
            switch (op & 7) {
                case 0:
                case 1: {
                    const int64_t before = stream.Position();
                    const int32_t n = stream.Read(buffer.data(), amount);
                    // A read may return fewer bytes than asked, but must move the position by
                    // exactly what it returned.
                    if (n < 0 || n > amount || stream.Position() != before + n) __builtin_trap();
                    break;
                }
                case 2: stream.ReadBuffer(buffer.data(), amount); break;
                case 3: stream.Seek(0, kestrin::soBeginning); break;
                case 4: stream.Seek(amount, kestrin::soCurrent); break;
                case 5: stream.Seek(amount, kestrin::soBeginning); break;
                case 6: stream.Seek(amount, kestrin::soEnd); break;
                case 7: (void)stream.Size(); break;
            }
        } catch (const kestrin::EStreamError&) {
            // Refused seeks and reads past the end are expected outcomes.
        }
        // Checked after every call, refused ones included, so a failed call cannot leave the
        // position outside the stream.
        if (stream.Position() < 0 || stream.Position() > available) __builtin_trap();
    }
    return 0;
}
