// Every text kernel and both cipher kernels on the same bytes, each against
// the reference: the input is loaded as plaintext into an editor (decoding
// and the comparison with the editor's text), loaded again into an editor
// holding what the reference made of it (the comparison finding them equal
// or not), read as UTF-16 lines and serialised, and its whole 8-byte blocks
// are encrypted and decrypted under a key made of its first bytes. Any
// difference aborts. A kernel this processor cannot run is replaced by the
// portable one, so the comparison holds trivially for it here.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/blowfish.h"
#include "storage/content_codec_testing.h"
#include "tests/support/fake_memo.h"
#include "text/text_kernel.h"

namespace kestrin::test {

namespace {

using kestrin::text::TTextKernel;

void ExpectSame(bool same, const char* what, const char* kernel) {
    if (same) return;
    std::fprintf(stderr, "%s: the %s kernel differs from the reference\n", what, kernel);
    std::abort();
}

std::vector<uint8_t> Crypt(const kestrin::TBlowFish& cipher, bool decrypting, const uint8_t* data, std::size_t blocks,
                           kestrin::TBulkKernel kernel) {
    std::vector<uint8_t> out(8 * blocks);
    if (decrypting)
        cipher.DecryptBlocks(data, out.data(), blocks, kernel);
    else
        cipher.EncryptBlocks(data, out.data(), blocks, kernel);
    return out;
}

struct TLoaded {
    std::u16string Text;
    int ChangeEvents;
    std::u16string Again;  // the bytes loaded over Text as the reference made it
    int ChangeEventsAgain;
};

TLoaded Load(const uint8_t* data, std::size_t size, TTextKernel kernel, const std::u16string& reference) {
    FakeMemo memo(u"\n");
    kestrin::LoadText(memo, data, size, kernel);
    FakeMemo again(reference);
    kestrin::LoadText(again, data, size, kernel);
    return {memo.Text, memo.ChangeEvents, again.Text, again.ChangeEvents};
}

}  // namespace

}  // namespace kestrin::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrin::test;
    using kestrin::TBulkKernel;

    const TLoaded reference = Load(data, size, TTextKernel::Scalar, u"");
    const TLoaded scalar = Load(data, size, TTextKernel::Scalar, reference.Text);
    // The same bytes as UTF-16 units: line breaks, lone surrogates, pairs.
    std::u16string units(size / 2, u'\0');
    for (std::size_t k = 0; k < units.size(); ++k)
        units[k] = static_cast<char16_t>(data[2 * k] | (data[2 * k + 1] << 8));
    const FakeMemo lines(units);
    const std::string serialised = kestrin::SerialiseText(lines, TTextKernel::Scalar);

    for (const TTextKernel kernel : kestrin::text::kTextKernels) {
        const char* name = kestrin::text::TextKernelName(kernel);
        const TLoaded loaded = Load(data, size, kernel, reference.Text);
        ExpectSame(loaded.Text == scalar.Text && loaded.ChangeEvents == scalar.ChangeEvents, "loading", name);
        ExpectSame(loaded.Again == scalar.Again && loaded.ChangeEventsAgain == scalar.ChangeEventsAgain, "comparing",
                   name);
        ExpectSame(kestrin::SerialiseText(lines, kernel) == serialised, "serialising", name);
    }

    kestrin::TBlowFishKey key{};
    std::copy_n(data, std::min(size, key.size()), key.begin());
    const kestrin::TBlowFish cipher(key, static_cast<int>(std::clamp<std::size_t>(size, 1, key.size())));
    const std::size_t blocks = size / 8;
    for (const bool decrypting : {false, true}) {
        ExpectSame(Crypt(cipher, decrypting, data, blocks, TBulkKernel::Portable) ==
                       Crypt(cipher, decrypting, data, blocks, TBulkKernel::Wide),
                   decrypting ? "decrypting" : "encrypting", "wide cipher");
    }
    return 0;
}
