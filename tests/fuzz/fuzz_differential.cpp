// The two decoders and the two cipher kernels on the same bytes: the input is
// loaded as plaintext on the portable and on the wide decoder, and its whole
// 8-byte blocks are encrypted and decrypted on the portable and on the wide
// kernel under a key made of its first bytes. Any difference aborts. Where
// the processor has no wide path the wide selection runs the portable one,
// so the comparison holds trivially there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "crypto/blowfish.h"
#include "storage/content_codec.h"
#include "tests/support/fake_memo.h"

namespace {

void ExpectSame(bool same, const char* what) {
    if (same) return;
    std::fprintf(stderr, "the portable and the wide %s differ\n", what);
    std::abort();
}

std::vector<uint8_t> Crypt(const kestrin::TBlowFish& cipher, bool decrypting, const uint8_t* data,
                           std::size_t blocks, kestrin::TBulkKernel kernel) {
    std::vector<uint8_t> out(8 * blocks);
    if (decrypting)
        cipher.DecryptBlocks(data, out.data(), blocks, kernel);
    else
        cipher.EncryptBlocks(data, out.data(), blocks, kernel);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kestrin::TBulkKernel;
    using kestrin::codec::TDecoder;

    kestrin::test::FakeMemo portable(u"\n");
    kestrin::test::FakeMemo wide(u"\n");
    kestrin::codec::CarregarTexto(portable, data, size, TDecoder::Portable);
    kestrin::codec::CarregarTexto(wide, data, size, TDecoder::Wide);
    ExpectSame(portable.Text == wide.Text && portable.ChangeEvents == wide.ChangeEvents, "decoders");

    kestrin::TBlowFishKey key{};
    std::copy_n(data, std::min(size, key.size()), key.begin());
    const kestrin::TBlowFish cipher(key, static_cast<int>(std::clamp<std::size_t>(size, 1, key.size())));
    const std::size_t blocks = size / 8;
    for (const bool decrypting : {false, true}) {
        ExpectSame(Crypt(cipher, decrypting, data, blocks, TBulkKernel::Portable) ==
                       Crypt(cipher, decrypting, data, blocks, TBulkKernel::Wide),
                   decrypting ? "kernels (decrypting)" : "kernels (encrypting)");
    }
    return 0;
}
