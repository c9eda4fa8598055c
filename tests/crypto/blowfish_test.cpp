// The block cipher: published test vectors in the little-endian half order,
// agreement with OpenSSL's Blowfish, and the bulk routines against the
// one-block reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/blowfish.h"
#include "tests/reference/blowfish_reference.h"

namespace kestrin {

// Names the kernel in test names and messages; it sits beside TBulkKernel,
// where GoogleTest looks for it.
static void PrintTo(TBulkKernel kernel, std::ostream* out) {
    *out << (kernel == TBulkKernel::Wide ? "wide" : "portable");
}

}  // namespace kestrin

namespace kestrin::test {

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Turns a block between the published byte order (each half most significant
// byte first) and the little-endian half order: reverses bytes 0-3 and 4-7.
std::vector<uint8_t> SwapHalves(std::vector<uint8_t> block) {
    std::reverse(block.begin(), block.begin() + 4);
    std::reverse(block.begin() + 4, block.begin() + 8);
    return block;
}

TBFBlock ToBlock(const std::vector<uint8_t>& bytes) {
    // The halves as numbers, read least significant byte first.
    TBFBlock block{};
    for (int i = 3; i >= 0; --i) block.L = (block.L << 8) | bytes[static_cast<std::size_t>(i)];
    for (int i = 7; i >= 4; --i) block.R = (block.R << 8) | bytes[static_cast<std::size_t>(i)];
    return block;
}

std::vector<uint8_t> FromBlock(const TBFBlock& block) {
    std::vector<uint8_t> bytes(8);
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(block.L >> (8 * i));
        bytes[static_cast<std::size_t>(4 + i)] = static_cast<uint8_t>(block.R >> (8 * i));
    }
    return bytes;
}

TBlowFish MakeCipher(const std::vector<uint8_t>& keyBytes) {
    TBlowFishKey key{};
    std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
    return TBlowFish(key, static_cast<int>(keyBytes.size()));
}

// The reference Blowfish (OpenSSL's) on the published byte order.
std::vector<uint8_t> OpenSslEncrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain) {
    const test::TReferenceBlowFish reference(key.data(), key.size());
    std::vector<uint8_t> out(plain.size());
    reference.EncryptBlocks(plain.data(), out.data(), plain.size() / 8);
    return out;
}

struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Eric Young's Blowfish ECB vectors, halves written most significant byte first.
const Vector kEcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// The variable key length set: the first n bytes of one key (n = 1 .. 24)
// over the plaintext FEDCBA9876543210.
const char kVariableKey[] = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
const char kVariableKeyPlain[] = "FEDCBA9876543210";
const char* const kVariableKeyCiphers[] = {
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
    "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
    "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
    "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
    "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
};

std::vector<Vector> AllVectors() {
    static std::vector<std::string> keys;  // keeps the variable-length keys alive
    std::vector<Vector> all(std::begin(kEcbVectors), std::end(kEcbVectors));
    if (keys.empty())
        for (std::size_t n = 1; n <= std::size(kVariableKeyCiphers); ++n)
            keys.push_back(std::string(kVariableKey, 2 * n));
    for (std::size_t n = 0; n < std::size(kVariableKeyCiphers); ++n)
        all.push_back({keys[n].c_str(), kVariableKeyPlain, kVariableKeyCiphers[n]});
    return all;
}

TEST(BlowFishVectors, TableAgreesWithOpenSsl) {
    // Guards the table itself: a misremembered vector shows up here.
    for (const Vector& v : AllVectors()) {
        SCOPED_TRACE(std::string("key ") + v.key + " plain " + v.plain);
        EXPECT_EQ(OpenSslEncrypt(FromHex(v.key), FromHex(v.plain)), FromHex(v.cipher));
    }
}

TEST(BlowFishVectors, HoldWithHalvesReversed) {
    for (const Vector& v : AllVectors()) {
        SCOPED_TRACE(std::string("key ") + v.key + " plain " + v.plain);
        const TBlowFish bf = MakeCipher(FromHex(v.key));
        const std::vector<uint8_t> plain = SwapHalves(FromHex(v.plain));
        const std::vector<uint8_t> cipher = SwapHalves(FromHex(v.cipher));

        TBFBlock block = ToBlock(plain);
        bf.Encrypt(block);
        EXPECT_EQ(FromBlock(block), cipher);
        bf.Decrypt(block);
        EXPECT_EQ(FromBlock(block), plain);

        std::vector<uint8_t> bytes(8);
        bf.EncryptBlocks(plain.data(), bytes.data(), 1);
        EXPECT_EQ(bytes, cipher);
        bf.DecryptBlocks(bytes.data(), bytes.data(), 1);
        EXPECT_EQ(bytes, plain);
    }
}

TEST(BlowFishKeySchedule, RandomKeysAgreeWithOpenSsl) {
    // Keys of every length 1..56 and random blocks, against OpenSSL with each
    // half reversed on the way in and out; 70 blocks reach both bulk kernels.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int keySize = 1; keySize <= 56; ++keySize) {
        std::vector<uint8_t> key(static_cast<std::size_t>(keySize));
        for (auto& b : key) b = static_cast<uint8_t>(byte(rng));
        std::vector<uint8_t> plain(8 * 70);
        for (auto& b : plain) b = static_cast<uint8_t>(byte(rng));

        std::vector<uint8_t> expected;
        for (std::size_t i = 0; i < plain.size(); i += 8) {
            const std::vector<uint8_t> block(plain.begin() + static_cast<std::ptrdiff_t>(i),
                                             plain.begin() + static_cast<std::ptrdiff_t>(i + 8));
            const std::vector<uint8_t> c = SwapHalves(OpenSslEncrypt(key, SwapHalves(block)));
            expected.insert(expected.end(), c.begin(), c.end());
        }
        const TBlowFish bf = MakeCipher(key);
        std::vector<uint8_t> out(plain.size());
        bf.EncryptBlocks(plain.data(), out.data(), plain.size() / 8);
        EXPECT_EQ(out, expected) << "key size " << keySize;
    }
}

TEST(BlowFishKeySchedule, OneByteKeyFillsEveryKeyWord) {
    // A key byte repeated: 1, 2 and 4 copies give the same schedule.
    const TBlowFish one = MakeCipher({0x5A});
    const TBlowFish four = MakeCipher({0x5A, 0x5A, 0x5A, 0x5A});
    TBFBlock a{0x01234567u, 0x89ABCDEFu};
    TBFBlock b = a;
    one.Encrypt(a);
    four.Encrypt(b);
    EXPECT_EQ(a.L, b.L);
    EXPECT_EQ(a.R, b.R);
}

TEST(BlowFishKeySchedule, FiftySixByteKeyCyclesIntoEveryWord) {
    // Bytes 0..55 fill the first 14 words, then bytes 0..15 again: a change in
    // byte 55 (used once) and in byte 0 (used twice) both matter.
    std::vector<uint8_t> key(56);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> lastChanged = key;
    lastChanged[55] ^= 1;
    const std::vector<uint8_t> plain(8, 0x42);
    const auto encrypt = [&](const std::vector<uint8_t>& k) {
        std::vector<uint8_t> out(8);
        MakeCipher(k).EncryptBlocks(plain.data(), out.data(), 1);
        return out;
    };
    EXPECT_NE(encrypt(key), encrypt(lastChanged));
    EXPECT_EQ(encrypt(key), SwapHalves(OpenSslEncrypt(key, SwapHalves(plain))));
}

// The one-block reference over a run of blocks.
std::vector<uint8_t> ReferenceEncrypt(const TBlowFish& bf, const uint8_t* plain, std::size_t blocks) {
    std::vector<uint8_t> out;
    out.reserve(8 * blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
        TBFBlock block = ToBlock(std::vector<uint8_t>(plain + 8 * i, plain + 8 * i + 8));
        bf.Encrypt(block);
        const std::vector<uint8_t> c = FromBlock(block);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

std::vector<uint8_t> RandomBytes(std::size_t n, std::mt19937& rng) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// The bulk tests run on each kernel; the wide one reports skipped on a
// processor that cannot run it.
void SkipUnlessItRunsHere(TBulkKernel kernel) {
    if (kernel == TBulkKernel::Wide && TBlowFish::BestKernel() != TBulkKernel::Wide)
        GTEST_SKIP() << "no AVX-512 VBMI here: the wide kernel cannot run";
}

// Checks EncryptBlocks and DecryptBlocks on `blocks` blocks at an unaligned
// address, with guard bytes around the output.
void ExpectBulkMatchesReference(const TBlowFish& bf, TBulkKernel kernel, std::size_t blocks, std::mt19937& rng) {
    const std::vector<uint8_t> storage = RandomBytes(8 * blocks + 1, rng);
    const uint8_t* plain = storage.data() + 1;
    const std::vector<uint8_t> expected = ReferenceEncrypt(bf, plain, blocks);

    std::vector<uint8_t> out(8 * blocks + 2, 0xEE);
    bf.EncryptBlocks(plain, out.data() + 1, blocks, kernel);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 1)) << blocks << " blocks";
    EXPECT_EQ(out.front(), 0xEE);
    EXPECT_EQ(out.back(), 0xEE);

    // In place, back to the plaintext.
    bf.DecryptBlocks(out.data() + 1, out.data() + 1, blocks, kernel);
    EXPECT_TRUE(std::equal(plain, plain + 8 * blocks, out.begin() + 1)) << blocks << " blocks";
}

class BlowFishKernel : public ::testing::TestWithParam<TBulkKernel> {
protected:
    void SetUp() override { SkipUnlessItRunsHere(GetParam()); }
};

TEST_P(BlowFishKernel, LongRunsMatchOneBlockReference) {
    // A long run in one call, and back in uneven pieces.
    const TBulkKernel kernel = GetParam();
    std::mt19937 rng(99);
    const std::vector<uint8_t> key = RandomBytes(19, rng);
    const TBlowFish bf = MakeCipher(key);
    const std::size_t blocks = 160000;
    const std::vector<uint8_t> plain = RandomBytes(8 * blocks, rng);
    const std::vector<uint8_t> expected = ReferenceEncrypt(bf, plain.data(), blocks);

    std::vector<uint8_t> out(plain.size());
    bf.EncryptBlocks(plain.data(), out.data(), blocks, kernel);
    EXPECT_TRUE(out == expected);

    std::vector<uint8_t> back(plain.size());
    for (std::size_t done = 0, piece = 1; done < blocks; done += piece, piece = piece * 3 + 1) {
        piece = std::min(piece, blocks - done);
        bf.DecryptBlocks(out.data() + 8 * done, back.data() + 8 * done, piece, kernel);
    }
    EXPECT_TRUE(back == plain);
}

INSTANTIATE_TEST_SUITE_P(EachKernel, BlowFishKernel, ::testing::Values(TBulkKernel::Portable, TBulkKernel::Wide),
                         ::testing::PrintToStringParamName());

TEST(BlowFishBulk, DefaultCallsUseTheBestKernel) {
    // The calls without a kernel give what the chosen kernels give.
    std::mt19937 rng(7);
    const TBlowFish bf = MakeCipher(RandomBytes(24, rng));
    const std::vector<uint8_t> plain = RandomBytes(8 * 300, rng);
    std::vector<uint8_t> viaDefault(plain.size()), viaPortable(plain.size());
    bf.EncryptBlocks(plain.data(), viaDefault.data(), 300);
    bf.EncryptBlocks(plain.data(), viaPortable.data(), 300, TBulkKernel::Portable);
    EXPECT_EQ(viaDefault, viaPortable);
    bf.DecryptBlocks(viaDefault.data(), viaDefault.data(), 300);
    EXPECT_EQ(viaDefault, plain);
}

// A kernel and a number of blocks.
class BlowFishBulk : public ::testing::TestWithParam<std::tuple<TBulkKernel, std::size_t>> {
protected:
    void SetUp() override { SkipUnlessItRunsHere(std::get<0>(GetParam())); }
};

TEST_P(BlowFishBulk, MatchesOneBlockReference) {
    const auto [kernel, blocks] = GetParam();
    std::mt19937 rng(static_cast<unsigned>(blocks) + 1);
    const TBlowFish bf = MakeCipher(RandomBytes(16, rng));
    ExpectBulkMatchesReference(bf, kernel, blocks, rng);
}

// Around the portable kernel's ten blocks and the wide kernel's 64.
INSTANTIATE_TEST_SUITE_P(AroundTheInterleaveWidths, BlowFishBulk,
                         ::testing::Combine(::testing::Values(TBulkKernel::Portable, TBulkKernel::Wide),
                                            ::testing::Values<std::size_t>(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                                           14, 15, 16, 17, 18, 19, 20, 21, 29, 30, 31,
                                                                           63, 64, 65, 100, 127, 128, 129, 200)),
                         [](const ::testing::TestParamInfo<std::tuple<TBulkKernel, std::size_t>>& info) {
                             return ::testing::PrintToString(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace kestrin::test
