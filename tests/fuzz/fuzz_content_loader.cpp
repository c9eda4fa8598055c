// The content loader on arbitrary files: the input is a ciphertext, read
// through the decrypting stream under a fixed password in 2048-byte requests
// and loaded into an editor by the loading rules.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/content_codec_testing.h"
#include "streams/blowfish_stream.h"
#include "streams/stream.h"
#include "tests/support/fake_memo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrin::TMemoryStream file;
    file.WriteBuffer(data, static_cast<int32_t>(size));
    file.SetPosition(0);

    kestrin::TBlowFishDeCryptStream decrypt("LuminaGateWord4567?", file);
    std::vector<unsigned char> plain;
    unsigned char buffer[2048];
    for (;;) {
        const int32_t n = decrypt.Read(buffer, sizeof buffer);
        if (n <= 0) break;
        plain.insert(plain.end(), buffer, buffer + n);
    }

    // Once into an editor holding other text, once into one holding the
    // result of the first load (the unchanged-text comparison).
    kestrin::test::FakeMemo memo(u"\n");
    kestrin::LoadText(memo, plain.data(), plain.size());
    kestrin::LoadText(memo, plain.data(), plain.size());
    // What was loaded must serialise again without failing.
    (void)kestrin::SerialiseText(memo);
    return 0;
}
