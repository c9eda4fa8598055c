// Kestrin's Blowfish, streams and content file codec, measured against
// OpenSSL's and Botan's Blowfish on the same buffer and key in one run, and
// the editor window's opening and search against Qt's own editor.
//
//   build/bench/kestrin_bench                 (64 MiB, the figures of bench/README.md)
//   KESTRIN_BENCH_BYTES=1048576 build/bench/kestrin_bench
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <botan/block_cipher.h>
#include <fcntl.h>
#include <gcrypt.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/blowfish.h"
#include "crypto/secure_memory.h"
#include "platform/cpu_features.h"
#include "platform/environment.h"
#include "storage/content_codec.h"
#include "storage/content_codec_testing.h"
#include "storage/data_folder.h"
#include "storage/document_session.h"
#include "storage/document_session_testing.h"
#include "storage/loaded_text.h"
#include "storage/master_password_file.h"
#include "storage/protected_format.h"
#include "storage/protected_format_testing.h"
#include "streams/blowfish_stream.h"
#include "streams/safe_file_stream.h"
#include "streams/safe_file_stream_testing.h"
#include "streams/stream.h"
#include "streams/xxh3_kernels.h"
#include "tests/reference/blowfish_reference.h"
#include "text/text_kernel.h"

#if defined(KESTRIN_BENCH_EDITOR)
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextCursor>
#include <QTimer>

#include "editor/unit2.h"
#include "kestrin_config.h"
#include "login/unit1.h"
#include "storage/data_folder.h"
#include "storage/master_password_file.h"
#include "ui/ui_support.h"
#endif

namespace {

using namespace kestrin;

const std::string kKeyPhrase = "LuminaGateWord4567?";

std::size_t BenchBytes() {
    if (const char* env = std::getenv("KESTRIN_BENCH_BYTES")) {
        const std::size_t n = std::strtoull(env, nullptr, 10);
        if (n >= 8) return n / 8 * 8;
    }
    return 64u << 20;
}

const std::vector<uint8_t>& Plaintext() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(BenchBytes());
        std::mt19937_64 rng(42);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    }();
    return data;
}

TBlowFishKey Key(uint8_t& size) {
    TBlowFishKey key{};
    size = TBlowFishStream::KeyFromPhrase(kKeyPhrase, key);
    return key;
}

const TBlowFish& OurCipher() {
    static const auto cipher = [] {
        uint8_t size;
        const TBlowFishKey key = Key(size);
        return std::make_unique<TBlowFish>(key, size);
    }();
    return *cipher;
}

// Blowfish as published reads each half most significant byte first; Kestrin
// reads it least significant first. Reversing each 4-byte half converts.
void ReverseHalves(uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        std::swap(data[i], data[i + 3]);
        std::swap(data[i + 1], data[i + 2]);
    }
}

std::vector<uint8_t> OurCiphertext() {
    std::vector<uint8_t> out(Plaintext().size());
    OurCipher().EncryptBlocks(Plaintext().data(), out.data(), out.size() / 8);
    return out;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Plaintext().size()));
}

// ---- bulk cipher --------------------------------------------------------------

// The bulk cipher over the whole buffer on a kernel; the result is checked
// against OurCiphertext (made on the best kernel) or the plaintext.
void EncryptOn(benchmark::State& state, TBulkKernel kernel) {
    std::vector<uint8_t> out(Plaintext().size());
    for (auto _ : state) {
        OurCipher().EncryptBlocks(Plaintext().data(), out.data(), out.size() / 8, kernel);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != OurCiphertext()) state.SkipWithError("kernels differ");
    SetBytes(state);
}

void DecryptOn(benchmark::State& state, TBulkKernel kernel) {
    const std::vector<uint8_t> cipher = OurCiphertext();
    std::vector<uint8_t> out(cipher.size());
    for (auto _ : state) {
        OurCipher().DecryptBlocks(cipher.data(), out.data(), out.size() / 8, kernel);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != Plaintext()) state.SkipWithError("decryption does not give the plaintext back");
    SetBytes(state);
}

void BM_Kestrin_Encrypt(benchmark::State& state) { EncryptOn(state, TBlowFish::BestKernel()); }
void BM_Kestrin_Decrypt(benchmark::State& state) { DecryptOn(state, TBlowFish::BestKernel()); }
// The portable kernel alone, for comparison where the wide one is the default.
void BM_Kestrin_EncryptPortable(benchmark::State& state) { EncryptOn(state, TBulkKernel::Portable); }
void BM_Kestrin_DecryptPortable(benchmark::State& state) { DecryptOn(state, TBulkKernel::Portable); }

// The look-up bound: Blowfish's sixteen rounds of four S-box look-ups over
// the same bytes, with nothing else of the cipher (no P-array, no order of
// bytes) and sixteen blocks at once, so that no round waits for another
// block. Every Blowfish kernel does at least these look-ups, and on a
// processor without AVX-512's in-register tables they go through its load
// ports (a gather is as many loads): no kernel there can run faster.
void BM_LookupBound(benchmark::State& state) {
    constexpr std::size_t kLanes = 16;
    alignas(64) static uint32_t boxes[4][256];
    std::mt19937 random(7);
    for (auto& box : boxes)
        for (uint32_t& entry : box) entry = static_cast<uint32_t>(random());
    const auto* in = reinterpret_cast<const uint32_t*>(Plaintext().data());
    const std::size_t blocks = Plaintext().size() / 8 / kLanes * kLanes;
    uint32_t sum = 0;
    for (auto _ : state) {
        for (std::size_t b = 0; b < blocks; b += kLanes) {
            uint32_t l[kLanes], r[kLanes];
            for (std::size_t i = 0; i < kLanes; ++i) {
                std::memcpy(&l[i], in + 2 * (b + i), 4);
                std::memcpy(&r[i], in + 2 * (b + i) + 1, 4);
            }
            for (int round = 0; round < 16; ++round) {
                for (std::size_t i = 0; i < kLanes; ++i) {
                    const uint32_t x = r[i];
                    l[i] ^= ((boxes[0][x >> 24] + boxes[1][(x >> 16) & 0xff]) ^ boxes[2][(x >> 8) & 0xff]) +
                            boxes[3][x & 0xff];
                    std::swap(l[i], r[i]);
                }
            }
            for (std::size_t i = 0; i < kLanes; ++i) sum += l[i] ^ r[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(blocks * 8));
}

void BM_KeySchedule(benchmark::State& state) {
    uint8_t size;
    const TBlowFishKey key = Key(size);
    for (auto _ : state) {
        TBlowFish cipher(key, size);
        benchmark::DoNotOptimize(&cipher);
    }
}

// ---- streams ------------------------------------------------------------------

// CopyFrom of a memory stream holding the plaintext into an encrypting stream
// over a memory stream, whose room is taken before the first iteration.
void BM_Kestrin_EncryptStream_CopyFrom(benchmark::State& state) {
    TMemoryStream source;
    source.WriteBuffer(Plaintext().data(), static_cast<int32_t>(Plaintext().size()));
    TMemoryStream sink;
    sink.SetSize(static_cast<int64_t>(Plaintext().size()));
    for (auto _ : state) {
        sink.SetPosition(0);
        TBlowFishEncryptStream encrypt(kKeyPhrase, sink);
        encrypt.CopyFrom(source, 0);
        encrypt.Flush();
    }
    if (sink.SizeBytes() != Plaintext().size() ||
        !std::equal(sink.Memory(), sink.Memory() + sink.SizeBytes(), OurCiphertext().begin()))
        state.SkipWithError("stream output differs from the bulk cipher");
    SetBytes(state);
}

void BM_Kestrin_DecryptStream_Read2048(benchmark::State& state) {
    std::vector<uint8_t> cipher = OurCiphertext();
    TMemoryStream source;
    source.WriteBuffer(cipher.data(), static_cast<int32_t>(cipher.size()));
    std::vector<uint8_t> out(cipher.size());
    for (auto _ : state) {
        source.SetPosition(0);
        TBlowFishDeCryptStream decrypt(kKeyPhrase, source);
        std::size_t done = 0;
        for (;;) {
            const int32_t n = decrypt.Read(out.data() + done, 2048);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    if (out != Plaintext()) state.SkipWithError("stream does not give the plaintext back");
    SetBytes(state);
}

// ---- rivals ---------------------------------------------------------------------

std::vector<uint8_t> HalvesReversed(const std::vector<uint8_t>& v) {
    std::vector<uint8_t> r = v;
    ReverseHalves(r.data(), r.size());
    return r;
}

void BM_OpenSSL_Encrypt(benchmark::State& state) {
    const kestrin::test::TReferenceBlowFish key(reinterpret_cast<const uint8_t*>(kKeyPhrase.data()), kKeyPhrase.size());
    const std::vector<uint8_t> in = HalvesReversed(Plaintext());
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        key.EncryptBlocks(in.data(), out.data(), in.size() / 8);
        benchmark::DoNotOptimize(out.data());
    }
    if (HalvesReversed(out) != OurCiphertext()) state.SkipWithError("OpenSSL's result differs from ours");
    SetBytes(state);
}

void BM_OpenSSL_Decrypt(benchmark::State& state) {
    const kestrin::test::TReferenceBlowFish key(reinterpret_cast<const uint8_t*>(kKeyPhrase.data()), kKeyPhrase.size());
    const std::vector<uint8_t> in = HalvesReversed(OurCiphertext());
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        key.DecryptBlocks(in.data(), out.data(), in.size() / 8);
        benchmark::DoNotOptimize(out.data());
    }
    if (HalvesReversed(out) != Plaintext()) state.SkipWithError("OpenSSL's result differs from ours");
    SetBytes(state);
}

std::unique_ptr<Botan::BlockCipher> BotanBlowfish() {
    auto cipher = Botan::BlockCipher::create_or_throw("Blowfish");
    cipher->set_key(reinterpret_cast<const uint8_t*>(kKeyPhrase.data()), kKeyPhrase.size());
    return cipher;
}

void BM_Botan_Encrypt(benchmark::State& state) {
    auto cipher = BotanBlowfish();
    const std::vector<uint8_t> in = HalvesReversed(Plaintext());
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        cipher->encrypt_n(in.data(), out.data(), in.size() / 8);
        benchmark::DoNotOptimize(out.data());
    }
    if (HalvesReversed(out) != OurCiphertext()) state.SkipWithError("Botan's result differs from ours");
    SetBytes(state);
}

void BM_Botan_Decrypt(benchmark::State& state) {
    auto cipher = BotanBlowfish();
    const std::vector<uint8_t> in = HalvesReversed(OurCiphertext());
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        cipher->decrypt_n(in.data(), out.data(), in.size() / 8);
        benchmark::DoNotOptimize(out.data());
    }
    if (HalvesReversed(out) != Plaintext()) state.SkipWithError("Botan's result differs from ours");
    SetBytes(state);
}

// ---- the read-back check's hash ------------------------------------------------

// The hand-written hash a save's read-back check used before XXH3, kept here
// only as XXH3's rival: eight lanes, each 8-byte word folded into its lane by
// a rotation and one multiplication, a stage for the bytes of a partial stripe.
class TFormerLaneHash {
public:
    void Add(const void* Bytes, std::size_t Count) {
        const auto* in = static_cast<const uint8_t*>(Bytes);
        FTotal += Count;
        if (FStaged > 0) {
            const std::size_t n = std::min(Count, kStripe - FStaged);
            std::memcpy(FStage + FStaged, in, n);
            FStaged += n;
            in += n;
            Count -= n;
            if (FStaged < kStripe) return;
            Stripes(FStage, kStripe);
            FStaged = 0;
        }
        const std::size_t done = Stripes(in, Count);
        std::memcpy(FStage, in + done, Count - done);
        FStaged = Count - done;
    }
    uint64_t Value() const {
        TFormerLaneHash last = *this;
        if (FStaged > 0) {
            std::memset(last.FStage + FStaged, 0, kStripe - FStaged);
            last.Stripes(last.FStage, kStripe);
        }
        uint64_t h = FTotal * kPrime2;
        for (const uint64_t lane : last.FLanes) h = RotateLeft(h ^ Avalanche(lane), 27) * kPrime1;
        return Avalanche(h);
    }

private:
    static constexpr std::size_t kLanes = 8;
    static constexpr std::size_t kStripe = 8 * kLanes;
    static constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87u;
    static constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
    static uint64_t RotateLeft(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }
    static uint64_t Avalanche(uint64_t h) {
        h ^= h >> 33;
        h *= kPrime2;
        h ^= h >> 29;
        h *= kPrime1;
        h ^= h >> 32;
        return h;
    }
    std::size_t Stripes(const uint8_t* Bytes, std::size_t Count) {
        const auto word = [](const uint8_t* p) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            return w;
        };
        uint64_t l0 = FLanes[0], l1 = FLanes[1], l2 = FLanes[2], l3 = FLanes[3];
        uint64_t l4 = FLanes[4], l5 = FLanes[5], l6 = FLanes[6], l7 = FLanes[7];
        std::size_t done = 0;
        for (; Count - done >= kStripe; done += kStripe) {
            const uint8_t* p = Bytes + done;
            l0 = RotateLeft(l0 ^ word(p), 29) * kPrime1;
            l1 = RotateLeft(l1 ^ word(p + 8), 29) * kPrime1;
            l2 = RotateLeft(l2 ^ word(p + 16), 29) * kPrime1;
            l3 = RotateLeft(l3 ^ word(p + 24), 29) * kPrime1;
            l4 = RotateLeft(l4 ^ word(p + 32), 29) * kPrime1;
            l5 = RotateLeft(l5 ^ word(p + 40), 29) * kPrime1;
            l6 = RotateLeft(l6 ^ word(p + 48), 29) * kPrime1;
            l7 = RotateLeft(l7 ^ word(p + 56), 29) * kPrime1;
        }
        FLanes[0] = l0, FLanes[1] = l1, FLanes[2] = l2, FLanes[3] = l3;
        FLanes[4] = l4, FLanes[5] = l5, FLanes[6] = l6, FLanes[7] = l7;
        return done;
    }

    uint64_t FLanes[kLanes] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t FStage[kStripe] = {};
    std::size_t FStaged = 0;
    uint64_t FTotal = 0;
};

// XXH3 (64 bits) as the safe file stream runs it: one state, fed on a
// kernel, one digest at the end.
template <xxh3_kernels::TXxh3Kernel (*Kernel)()>
class TXxh3Hash {
public:
    TXxh3Hash() { XXH3_64bits_reset(&FState); }
    void Add(const void* Bytes, std::size_t Count) { xxh3_kernels::Update(Kernel(), FState, Bytes, Count); }
    uint64_t Value() const { return XXH3_64bits_digest(&FState); }

private:
    XXH3_state_t FState;
};
xxh3_kernels::TXxh3Kernel BaselineXxh3() { return xxh3_kernels::TXxh3Kernel::Baseline; }

// A hash of the buffer fed in pieces of 2 MiB, as a save writes.
template <class THashFunction>
void HashInPieces(benchmark::State& state) {
    constexpr std::size_t kPiece = std::size_t{2} << 20;
    const std::vector<uint8_t>& bytes = Plaintext();
    for (auto _ : state) {
        const auto hash = std::make_unique<THashFunction>();
        for (std::size_t at = 0; at < bytes.size(); at += kPiece)
            hash->Add(bytes.data() + at, std::min(kPiece, bytes.size() - at));
        benchmark::DoNotOptimize(hash->Value());
    }
    SetBytes(state);
}

void BM_Hash_Xxh3(benchmark::State& state) { HashInPieces<TXxh3Hash<xxh3_kernels::BestXxh3Kernel>>(state); }
void BM_Hash_Xxh3Baseline(benchmark::State& state) { HashInPieces<TXxh3Hash<BaselineXxh3>>(state); }
void BM_Hash_FormerLanes(benchmark::State& state) { HashInPieces<TFormerLaneHash>(state); }

// ---- codec ----------------------------------------------------------------------

// Peak resident memory above the level at Start(), from the kernel's
// high-water mark (reset through /proc/self/clear_refs).
class PeakMemory {
public:
    void Start() {
        std::ofstream("/proc/self/clear_refs") << "5";
        FBaseline = StatusKiB("VmRSS:");
    }
    long AboveBaselineKiB() const { return StatusKiB("VmHWM:") - FBaseline; }

private:
    static long StatusKiB(const char* field) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
        return 0;
    }
    long FBaseline = 0;
};

void ReportPeak(benchmark::State& state, const PeakMemory& peak, std::size_t documentBytes) {
    const double kib = static_cast<double>(peak.AboveBaselineKiB());
    state.counters["peak_MiB_above_base"] = kib / 1024.0;
    state.counters["peak_x_doc"] = kib * 1024.0 / static_cast<double>(documentBytes);
}

// A document of ASCII lines of about 60 characters, `bytes` long in UTF-8
// with CR LF breaks; LastLine, when given, ends it.
std::string DocumentText(std::size_t bytes, std::string_view LastLine = {}) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789:;.,";
    std::mt19937 rng(7);
    std::string text;
    text.reserve(bytes + LastLine.size() + 2);
    const std::size_t body = bytes > LastLine.size() + 2 && !LastLine.empty() ? bytes - LastLine.size() - 2 : bytes;
    std::size_t lineBytes = 0;
    while (text.size() < body) {
        if (lineBytes >= 58 && text.size() + 2 <= body) {
            text += "\r\n";
            lineBytes = 0;
        } else {
            text += kChars[rng() % (sizeof kChars - 1)];
            ++lineBytes;
        }
    }
    if (!LastLine.empty()) {
        if (lineBytes > 0) text += "\r\n";
        text += LastLine;
        text += "\r\n";
    }
    return text;
}

// An editor holding a document as UTF-16 lines, for the save.
class DocumentMemo : public IMemo {
public:
    // Holds the text as its lines, as the editor's document does (one block
    // per line), so that walking them costs what handing them over costs.
    explicit DocumentMemo(const std::string& crlfText) {
        Text.reserve(crlfText.size());
        for (const char c : crlfText)
            if (c != '\r') Text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
        std::size_t start = 0;
        for (std::size_t end; (end = Text.find(u'\n', start)) != std::u16string::npos; start = end + 1)
            FLines.push_back(std::u16string_view(Text).substr(start, end - start));
        FLines.push_back(std::u16string_view(Text).substr(start));
    }
    DocumentMemo(const DocumentMemo&) = delete;  // the lines point into Text
    DocumentMemo& operator=(const DocumentMemo&) = delete;
    void ForEachLine(const std::function<void(std::u16string_view)>& Line) const override {
        for (const std::u16string_view line : FLines) Line(line);
    }
    void ReplaceText(TLoadedText) override {}
    void NotifyChange() override {}

    std::u16string Text;

private:
    std::vector<std::u16string_view> FLines;
};

// The editor as a load sees it: it keeps the text it is handed as its own
// storage, letting the previous one go (wiped and unmapped) as it does. Its
// lines differ from every document, so every load replaces the text.
class LoadedMemo : public IMemo {
public:
    void ForEachLine(const std::function<void(std::u16string_view)>& Line) const override { Line(u"previous text"); }
    void ReplaceText(TLoadedText Text) override { FText = std::move(Text); }
    void NotifyChange() override { ++Changes; }

    int64_t Changes = 0;

private:
    TLoadedText FText;
};

class SilentDialogs : public IDialogs {
public:
    void ShowMessage(const std::string&) override { ++Shown; }
    int ApplicationMessageBox(const std::string&, const std::string&, int) override { return ++Shown, mrOk; }
    int MessageDlg(const std::string&, const std::string&) override { return ++Shown, mrNo; }
    std::string PasswordBox(const std::string&, const std::string&) override { return ++Shown, std::string(); }
    bool SaveFileDialog(const std::string&, const std::string&, std::string&) override { return ++Shown, false; }
    bool OpenFileDialog(const std::string&, const std::string&, std::string&) override { return ++Shown, false; }
    bool ErrorBox(const std::string&, const std::string&) override { return ++Shown, false; }

    int Shown = 0;
};

std::string BenchFile(const char* name) { return std::string("/tmp/kestrin-bench-") + name; }

std::size_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// The real file system, timing the check of a finished file: from the switch
// to reads from the disk up to the next call, the one that follows the
// comparison (reading the file back and hashing it).
class CheckTimingFileSystem : public TSaveFileSystem {
public:
    CheckTimingFileSystem() : FPrevious(UseSaveFileSystem(this)) {}
    ~CheckTimingFileSystem() override { UseSaveFileSystem(FPrevious); }
    void ReadFromDisk(std::intptr_t Handle) override {
        TSaveFileSystem::ReadFromDisk(Handle);
        FStart = Clock::now();
    }
    std::intptr_t Duplicate(std::intptr_t Handle) override {
        Seconds += std::chrono::duration<double>(Clock::now() - FStart).count();
        return TSaveFileSystem::Duplicate(Handle);
    }
    double Seconds = 0;

private:
    using Clock = std::chrono::steady_clock;
    TSaveFileSystem* FPrevious;
    Clock::time_point FStart;
};

void BM_Codec_Save(benchmark::State& state) {
    DocumentMemo memo(DocumentText(Plaintext().size()));
    SilentDialogs dialogs;
    const std::string path = BenchFile("save.dat");
    CheckTimingFileSystem timing;
    PeakMemory peak;
    peak.Start();
    for (auto _ : state) {
        if (EncriptarParaArquivo(memo, path, kKeyPhrase, dialogs) != TSaveResult::Written)
            state.SkipWithError("save refused");
    }
    ReportPeak(state, peak, Plaintext().size());
    // The read-back check before the rename, per save.
    state.counters["check_ms"] = timing.Seconds * 1000.0 / static_cast<double>(state.iterations());
    SetBytes(state);
    std::remove(path.c_str());
}

// The document's content file, saved by the codec once per run; the load and
// its floor both read it, so both find its bytes in the same state.
const std::string& DocumentFile() {
    static const struct File {
        std::string Path = BenchFile("load.dat");
        File() {
            SilentDialogs dialogs;
            DocumentMemo source(DocumentText(Plaintext().size()));
            EncriptarParaArquivo(source, Path, kKeyPhrase, dialogs);
        }
        ~File() { std::remove(Path.c_str()); }
    } file;
    return file.Path;
}

void BM_Codec_Load(benchmark::State& state) {
    const std::string& path = DocumentFile();
    SilentDialogs dialogs;
    // Untimed loads first: right after a file is written, its first reads
    // here can take several times as long as the later ones.
    for (int warmUp = 0; warmUp < 2; ++warmUp) {
        LoadedMemo first;
        DecriptarDeArquivo(first, path, kKeyPhrase, dialogs);
    }
    LoadedMemo memo;
    PeakMemory peak;
    peak.Start();
    for (auto _ : state) DecriptarDeArquivo(memo, path, kKeyPhrase, dialogs);
    if (memo.Changes != static_cast<int64_t>(state.iterations()))
        state.SkipWithError("a load did not replace the text");
    ReportPeak(state, peak, Plaintext().size());
    SetBytes(state);
}

// The loading rules alone (byte-order marks, line breaks, the comparison with
// the editor's text, UTF-8 decoding, the editor's copy) over an ASCII
// document already in memory. The entry point for bytes that are not the
// loader's own first copies them into a buffer of its own, which counts here.
void BM_LoadingRules_Ascii(benchmark::State& state) {
    const std::string text = DocumentText(Plaintext().size());
    LoadedMemo memo;
    for (auto _ : state) LoadText(memo, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (memo.Changes != static_cast<int64_t>(state.iterations()))
        state.SkipWithError("a load did not replace the text");
    SetBytes(state);
}

// The floors the codec is compared with: the bulk cipher and one plain write
// and fsync (save), or one plain read (load), of the same bytes. Each works
// through memory allocated for that one operation, fresh every time, mapped
// and aligned for huge pages exactly as the codec's own load buffer
// (unaligned, part of it would be faulted in 4 KiB at a time, which on some
// virtual machines costs many times as much).
void BM_Floor_EncryptWriteFsync(benchmark::State& state) {
    const std::size_t n = Plaintext().size();
    const std::string path = BenchFile("floor.dat");
    for (auto _ : state) {
        TLoadBuffer out;
        out.Reserve(n);
        OurCipher().EncryptBlocks(Plaintext().data(), out.Data(), n / 8);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, out.Data(), n) != static_cast<ssize_t>(n) || ::fsync(fd) != 0)
            state.SkipWithError("write failed");
        ::close(fd);
    }
    SetBytes(state);
    std::remove(path.c_str());
}

void BM_Floor_ReadDecrypt(benchmark::State& state) {
    const std::string& path = DocumentFile();
    const std::size_t n = FileSize(path);
    const auto readAndDecrypt = [&] {
        TLoadBuffer buf;
        buf.Reserve(n);
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0 || ::read(fd, buf.Data(), n) != static_cast<ssize_t>(n)) state.SkipWithError("read failed");
        ::close(fd);
        OurCipher().DecryptBlocks(buf.Data(), buf.Data(), n / 8);
        benchmark::DoNotOptimize(buf.Data());
    };
    for (int warmUp = 0; warmUp < 2; ++warmUp) readAndDecrypt();  // untimed, as for the codec
    for (auto _ : state) readAndDecrypt();
    SetBytes(state);
}

BENCHMARK(BM_Kestrin_Encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kestrin_Decrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kestrin_EncryptPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kestrin_DecryptPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_Encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_Decrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Botan_Encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Botan_Decrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kestrin_EncryptStream_CopyFrom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kestrin_DecryptStream_Read2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySchedule)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Codec_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_EncryptWriteFsync)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Codec_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_ReadDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadingRules_Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hash_Xxh3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hash_Xxh3Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hash_FormerLanes)->Unit(benchmark::kMillisecond);

// ---- editor window ----------------------------------------------------------------

// "1MiB", "64KiB": the size in a benchmark's name.
std::string SizeLabel(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + "MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + "KiB";
    return std::to_string(bytes) + "B";
}

// The editor figures' document sizes: 1 MiB and 16 MiB, or the benchmark's
// size when that is smaller (a quick run).
std::vector<std::size_t> EditorSizes() {
    std::vector<std::size_t> sizes{std::min<std::size_t>(1u << 20, BenchBytes())};
    const std::size_t large = std::min<std::size_t>(16u << 20, BenchBytes());
    if (large != sizes.front()) sizes.push_back(large);
    return sizes;
}

#if defined(KESTRIN_BENCH_EDITOR)

using Clock = std::chrono::steady_clock;

const std::string kPassword = "bench password 1";
// The one occurrence of the search term, in the document's last line.
const std::string kTerm = "search mark-kestrin";

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// A scratch data folder (LOCALAPPDATA) with the master password file and a
// content file of the document of the size asked for, both written through
// the storage functions. Removed at exit.
class DataFolder {
public:
    static DataFolder& Instance() {
        static DataFolder folder;
        return folder;
    }
    ~DataFolder() {
        if (!FRoot.empty()) std::system(("rm -rf '" + FRoot + "'").c_str());
    }

    void Prepare(std::size_t bytes) {
        if (bytes == FBytes) return;
        SilentDialogs dialogs;
        DocumentMemo memo(Text(bytes));
        const std::string path = ObterCaminhoArquivoKestrin(ARQUIVO_CONTEUDO);
        if (EncriptarParaArquivo(memo, path, kPassword, dialogs) != TSaveResult::Written)
            throw std::runtime_error("content file not written");
        FBytes = bytes;
    }

    // The document: CR LF breaks, the search term in its last line.
    static std::string Text(std::size_t bytes) { return DocumentText(bytes, "last line " + kTerm); }

private:
    DataFolder() {
        char root[] = "/tmp/kestrin-bench-XXXXXX";
        if (::mkdtemp(root) == nullptr) throw std::runtime_error("no scratch folder");
        FRoot = root;
        ::setenv("LOCALAPPDATA", root, 1);
        const std::string password = ObterCaminhoArquivoKestrin(ARQUIVO_SENHA);
        CreateFolderFor(password);
        WritePasswordFile(password, kPassword, std::string(KESTRIN_CHAVE_MESTRA, sizeof(KESTRIN_CHAVE_MESTRA) - 1));
    }
    std::string FRoot;
    std::size_t FBytes = 0;
};

// Both windows as the program creates them at start-up.
struct Windows {
    Windows() {
        Form1 = new TForm1();
        Form2 = new TForm2(Form1);
    }
    ~Windows() {
        delete Form1;  // owns Form2
        Form1 = nullptr;
        Form2 = nullptr;
    }
};

// The floor: Qt's own editor taking the same text (LF breaks) in one
// setPlainText, in the state the window's editor is in when it takes the
// document: a fresh editor like the window's (font, width, word wrap, the
// design text), shown and painted once, its vertical scroll bar up as the
// window holds it while a text goes in (so both wrap at the same width).
double SetPlainTextSeconds(const QString& text) {
    QPlainTextEdit editor;
    QFont font = editor.font();
    font.setPixelSize(13);
    editor.setFont(font);
    editor.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor.resize(993, 610);
    editor.setPlainText(QStringLiteral("\n"));
    editor.show();
    QCoreApplication::processEvents();
    editor.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const Clock::time_point start = Clock::now();
    editor.setPlainText(text);
    return Seconds(start, Clock::now());
}

QString FloorText(std::size_t bytes) {
    std::string utf8 = DataFolder::Text(bytes);
    utf8.erase(std::remove(utf8.begin(), utf8.end(), '\r'), utf8.end());
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// From the click on "Enter" with the right password (the login compares it
// with the master password file and shows the editor modally, which comes on
// screen and then opens the content file) to the status bar reading
// "Ready!". The editor is then hidden from inside its modal loop, which ends
// the loop; closing it would end the application.
void BM_Editor_LoginToReady(benchmark::State& state, std::size_t bytes) {
    DataFolder::Instance().Prepare(bytes);
    const QString floorText = FloorText(bytes);
    SilentDialogs dialogs;
    ui::SetDialogs(&dialogs);
    double loginSeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        Windows windows;
        Form1->show();
        Form1->Edit1->setText(QString::fromStdString(kPassword));
        Clock::time_point ready{};
        QObject::connect(Form2->StatusBar1, &QStatusBar::messageChanged, Form2, [&](const QString& text) {
            if (text != QStringLiteral("Ready!") || ready != Clock::time_point{}) return;
            ready = Clock::now();
            QTimer::singleShot(0, Form2, [] { Form2->hide(); });
        });
        // A load that never ends must not hold the run forever.
        QTimer::singleShot(std::chrono::minutes(5), Form2, [] { Form2->hide(); });
        const Clock::time_point start = Clock::now();
        Form1->BitBtn1->click();
        if (ready == Clock::time_point{} || Form2->Memo1->document()->blockCount() < 2) {
            state.SkipWithError("the editor did not open the document");
            break;
        }
        state.SetIterationTime(Seconds(start, ready));
        loginSeconds += Seconds(start, ready);
        // The floor right after, in the same machine state: on this shared
        // machine the same setPlainText takes 45 or 65 ms from one run to the
        // next, so a ratio of two separate runs says more about the moment
        // than about the editor.
        state.PauseTiming();
        floorSeconds += SetPlainTextSeconds(floorText);
        state.ResumeTiming();
    }
    if (floorSeconds > 0) {
        state.counters["floor_ms"] = floorSeconds * 1000.0 / static_cast<double>(state.iterations());
        state.counters["x_floor"] = loginSeconds / floorSeconds;
    }
    ui::SetDialogs(nullptr);
    if (dialogs.Shown > 0) state.SkipWithError("a message box was shown");
}

void BM_Editor_SetPlainText(benchmark::State& state, std::size_t bytes) {
    const QString text = FloorText(bytes);
    for (auto _ : state) state.SetIterationTime(SetPlainTextSeconds(text));
}

// One F3 in the editor window holding the document, whose only occurrence
// of the search term is in its last line: each step searches the whole text
// (every other one wraps around), selects the hit and scrolls to it; the
// events that this posts (the repaint) are processed inside the step.
void BM_Editor_F3Step(benchmark::State& state, std::size_t bytes) {
    DataFolder::Instance().Prepare(bytes);
    SilentDialogs dialogs;
    ui::SetDialogs(&dialogs);
    {
        Windows windows;
        Form2->SenhaAtual = kPassword;
        Form2->show();  // opens the content file once painted, as the modal show after a login does
        Form2->APesquisa->setText(QString::fromStdString(kTerm));
        const Clock::time_point giveUp = Clock::now() + std::chrono::minutes(5);
        while (Form2->StatusBar1->currentMessage() != QStringLiteral("Ready!") && Clock::now() < giveUp)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        QCoreApplication::processEvents();
        for (auto _ : state) {
            QKeyEvent f3(QEvent::KeyPress, Qt::Key_F3, Qt::NoModifier);
            const Clock::time_point start = Clock::now();
            QCoreApplication::sendEvent(Form2, &f3);
            QCoreApplication::processEvents();
            state.SetIterationTime(Seconds(start, Clock::now()));
            if (Form2->Memo1->textCursor().selectedText() != QString::fromStdString(kTerm)) {
                state.SkipWithError("F3 did not select the term");
                break;
            }
        }
        Form2->hide();
    }
    ui::SetDialogs(nullptr);
    if (dialogs.Shown > 0) state.SkipWithError("a message box was shown");
}

void RegisterEditorBenchmarks() {
    for (const std::size_t bytes : EditorSizes()) {
        const std::string size = SizeLabel(bytes);
        auto* login =
            benchmark::RegisterBenchmark(("BM_Editor_LoginToReady/" + size).c_str(), BM_Editor_LoginToReady, bytes);
        auto* reference =
            benchmark::RegisterBenchmark(("BM_Editor_SetPlainText/" + size).c_str(), BM_Editor_SetPlainText, bytes);
        for (auto* b : {login, reference}) {
            b->UseManualTime()->Unit(benchmark::kMillisecond);
            // A large document takes seconds: a few runs, not the single one
            // that the minimum time would allow.
            if (bytes >= (4u << 20)) b->Iterations(3);
        }
    }
    benchmark::RegisterBenchmark(("BM_Editor_F3Step/" + SizeLabel(EditorSizes().back())).c_str(), BM_Editor_F3Step,
                                 EditorSizes().back())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

#endif  // KESTRIN_BENCH_EDITOR

// ---- protected format -----------------------------------------------------------

// The Argon2id parameters of the derivation benchmarks: the program's
// defaults, or KESTRIN_BENCH_KDF_KIB of memory (the smoke run's).
TKdfParameters BenchKdf() {
    TKdfParameters kdf = kDefaultKdf;
    if (const char* env = std::getenv("KESTRIN_BENCH_KDF_KIB")) kdf.MemoryKiB = std::strtoul(env, nullptr, 10);
    return kdf;
}

const std::string kBenchPassword = "correct horse battery staple";

const TKeySource& BenchKeySource() {
    static const TKeySource source = NewKeySource(BenchKdf());
    return source;
}

// The program's derivation; its key is what every rival must give.
const std::vector<uint8_t>& ProgramKey() {
    static const std::vector<uint8_t> key = [] {
        const TProtectedKey derived = TProtectedKey::Derive(kBenchPassword, BenchKeySource(), kTestKdfBounds);
        return std::vector<uint8_t>(derived.Bytes(), derived.Bytes() + kProtectedKeySize);
    }();
    return key;
}

void CheckKey(benchmark::State& state, const uint8_t* key, const char* who) {
    if (std::memcmp(key, ProgramKey().data(), kProtectedKeySize) != 0)
        state.SkipWithError((std::string(who) + "'s key differs from the program's").c_str());
}

void BM_Argon2id_Kestrin(benchmark::State& state) {
    for (auto _ : state) {
        const TProtectedKey key = TProtectedKey::Derive(kBenchPassword, BenchKeySource(), kTestKdfBounds);
        benchmark::DoNotOptimize(key.Bytes());
        CheckKey(state, key.Bytes(), "Kestrin");
    }
}

// libsodium's crypto_pwhash called directly, into plain memory.
void BM_Argon2id_Libsodium(benchmark::State& state) {
    const TKeySource& source = BenchKeySource();
    uint8_t key[kProtectedKeySize];
    for (auto _ : state) {
        if (crypto_pwhash(key, sizeof key, kBenchPassword.data(), kBenchPassword.size(), source.Salt.data(),
                          source.Kdf.Passes, std::size_t{source.Kdf.MemoryKiB} * 1024,
                          crypto_pwhash_ALG_ARGON2ID13) != 0)
            state.SkipWithError("libsodium ran out of memory");
        CheckKey(state, key, "libsodium");
    }
}

// The reference library (Debian's libargon2) with Lanes lanes and as many
// threads; with more than one lane the key differs (another parameter set),
// which is measured for comparison only.
void Libargon2(benchmark::State& state, uint32_t lanes) {
    const TKeySource& source = BenchKeySource();
    uint8_t key[kProtectedKeySize];
    for (auto _ : state) {
        if (argon2id_hash_raw(source.Kdf.Passes, source.Kdf.MemoryKiB, lanes, kBenchPassword.data(),
                              kBenchPassword.size(), source.Salt.data(), source.Salt.size(), key,
                              sizeof key) != ARGON2_OK)
            state.SkipWithError("libargon2 failed");
        if (lanes == 1) CheckKey(state, key, "libargon2");
    }
}
void BM_Argon2id_Libargon2(benchmark::State& state) { Libargon2(state, 1); }
void BM_Argon2id_Libargon2_4Lanes4Threads(benchmark::State& state) { Libargon2(state, 4); }

void BM_Argon2id_Gcrypt(benchmark::State& state) {
    static const bool ready = gcry_check_version(nullptr) != nullptr;
    if (!ready) state.SkipWithError("libgcrypt did not start");
    const TKeySource& source = BenchKeySource();
    uint8_t key[kProtectedKeySize];
    for (auto _ : state) {
        unsigned long parameters[4] = {kProtectedKeySize, source.Kdf.Passes, source.Kdf.MemoryKiB, 1};
        gcry_kdf_hd_t handle = nullptr;
        if (gcry_kdf_open(&handle, GCRY_KDF_ARGON2, GCRY_KDF_ARGON2ID, parameters, 4, kBenchPassword.data(),
                          kBenchPassword.size(), source.Salt.data(), source.Salt.size(), nullptr, 0, nullptr, 0) != 0 ||
            gcry_kdf_compute(handle, nullptr) != 0 || gcry_kdf_final(handle, sizeof key, key) != 0)
            state.SkipWithError("libgcrypt failed");
        gcry_kdf_close(handle);
        CheckKey(state, key, "libgcrypt");
    }
}

// A key for the save and load benchmarks, cheap to derive: what they
// measure does not depend on the derivation's cost.
const TProtectedKey& SaveKey() {
    static const TProtectedKey key = TProtectedKey::Derive(kBenchPassword, NewKeySource(kTestKdf), kTestKdfBounds);
    return key;
}

void BM_Protected_Save(benchmark::State& state) {
    DocumentMemo memo(DocumentText(Plaintext().size()));
    const std::string path = BenchFile("protected-save.dat");
    PeakMemory peak;
    peak.Start();
    for (auto _ : state) WriteProtectedText(memo, path, SaveKey());
    ReportPeak(state, peak, Plaintext().size());
    SetBytes(state);
    std::remove(path.c_str());
}

const std::string& ProtectedDocumentFile() {
    static const struct File {
        std::string Path = BenchFile("protected-load.dat");
        File() {
            DocumentMemo source(DocumentText(Plaintext().size()));
            WriteProtectedText(source, Path, SaveKey());
        }
        ~File() { std::remove(Path.c_str()); }
    } file;
    return file.Path;
}

void BM_Protected_Load(benchmark::State& state) {
    const std::string& path = ProtectedDocumentFile();
    TProtectedHeader header;
    for (int warmUp = 0; warmUp < 2; ++warmUp) {  // untimed, as for the compatible load
        LoadedMemo first;
        LoadProtectedText(first, path, SaveKey(), header, kTestKdfBounds);
    }
    LoadedMemo memo;
    PeakMemory peak;
    peak.Start();
    for (auto _ : state)
        if (LoadProtectedText(memo, path, SaveKey(), header, kTestKdfBounds) != TProtectedStatus::Opened)
            state.SkipWithError("the protected file did not open");
    if (memo.Changes != static_cast<int64_t>(state.iterations()))
        state.SkipWithError("a load did not replace the text");
    ReportPeak(state, peak, Plaintext().size());
    SetBytes(state);
}

// A data folder holding the benchmark's document, in one format or the other.
const std::string& SessionFolder(bool Protected) {
    struct Folder {
        std::string Path;
        explicit Folder(bool Protected) : Path(BenchFile(Protected ? "protected-folder/" : "compatible-folder/")) {
            ::mkdir(Path.c_str(), 0700);
            DocumentMemo source(DocumentText(Plaintext().size()));
            if (Protected) {
                const TProtectedKey key =
                    TProtectedKey::Derive(kBenchPassword, NewKeySource(BenchKdf()), kTestKdfBounds);
                WritePasswordVerifier(Path + ARQUIVO_SENHA, key);
                WriteProtectedText(source, Path + ARQUIVO_CONTEUDO, key);
            } else {
                WritePasswordFile(Path + ARQUIVO_SENHA, kBenchPassword, kKeyPhrase);
                WriteEncryptedText(source, Path + ARQUIVO_CONTEUDO, kBenchPassword);
            }
        }
        ~Folder() {
            std::remove((Path + ARQUIVO_SENHA).c_str());
            std::remove((Path + ARQUIVO_CONTEUDO).c_str());
            ::rmdir(Path.c_str());
        }
    };
    static const Folder compatible(false), protectedOne(true);
    return Protected ? protectedOne.Path : compatible.Path;
}

// From the typed password to the document in the editor, as the login and
// the editor's load make it: the password checked (a derivation on the
// protected path), the document read.
void LoginAndLoad(benchmark::State& state, bool Protected) {
    UseKdfSettingsForTests({BenchKdf(), kTestKdfBounds});
    const std::string& folder = SessionFolder(Protected);
    SilentDialogs dialogs;
    for (auto _ : state) {
        TDocumentSession session(folder, kKeyPhrase);
        const bool admitted = Protected ? session.LogInProtected(kBenchPassword) == TProtectedStatus::Opened
                                        : ReadPasswordFile(folder + ARQUIVO_SENHA, kKeyPhrase) == kBenchPassword;
        if (!admitted) state.SkipWithError("the password was refused");
        session.SetPassword(kBenchPassword);
        LoadedMemo memo;
        if (session.Load(memo, dialogs) != TLoadResult::Loaded) state.SkipWithError("the document did not load");
    }
    UseKdfSettingsForTests({});
}
void BM_Session_LoginCompatible(benchmark::State& state) { LoginAndLoad(state, false); }
void BM_Session_LoginProtected(benchmark::State& state) { LoginAndLoad(state, true); }

BENCHMARK(BM_Argon2id_Kestrin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Argon2id_Libsodium)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Argon2id_Libargon2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Argon2id_Libargon2_4Lanes4Threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Argon2id_Gcrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Protected_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Protected_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Session_LoginCompatible)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Session_LoginProtected)->Unit(benchmark::kMillisecond)->UseRealTime();

// The kind of processor the cipher's targets are set for.
const char* ProcessorKind() {
    return kestrin::TBlowFish::BestKernel() == kestrin::TBulkKernel::Wide
               ? "AVX-512 (wide kernel: against OpenSSL and Botan)"
               : "AVX2 or SSE2 only (portable kernel: against the look-up bound)";
}

// Without AVX-512, the share of the look-up bound the cipher must reach.
constexpr double kLookupBoundTarget = 0.75;

// Collects each run's time per iteration (the median when runs are
// repeated) and its counters, so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) {
                FErrors = true;
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            const std::string name = run.run_name.function_name;
            if (median || !FFromMedian.count(name)) {
                FTimes[name] = run.GetAdjustedRealTime();  // in the run's own unit
                FUnits[name] = run.time_unit;
                FCounters[name] = run.counters;
                if (median) FFromMedian.insert({name, true});
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto& out = GetOutputStream();
        out << "\nRatios (higher is better for speed-ups; lower for codec/floor):\n";
        // The cipher's targets depend on the kind of processor: with AVX-512
        // the wide kernel holds the S-boxes in registers and is held to
        // OpenSSL and Botan; without it every kernel is held to the look-up
        // bound measured here, the rivals' ratios are shown without a target.
        const bool wide = kestrin::TBlowFish::BestKernel() == kestrin::TBulkKernel::Wide;
        if (Has("BM_Kestrin_Encrypt") || Has("BM_Kestrin_Decrypt"))
            out << "  Cipher targets for: " << ProcessorKind() << "\n";
        const double rivalTarget = wide ? 1.0 : 0.0;
        Ratio(out, "Kestrin encrypt vs OpenSSL", "BM_OpenSSL_Encrypt", "BM_Kestrin_Encrypt", 4.0 * rivalTarget, true);
        Ratio(out, "Kestrin decrypt vs OpenSSL", "BM_OpenSSL_Decrypt", "BM_Kestrin_Decrypt", 4.0 * rivalTarget, true);
        Ratio(out, "Kestrin encrypt vs Botan", "BM_Botan_Encrypt", "BM_Kestrin_Encrypt", 1.5 * rivalTarget, true);
        Ratio(out, "Kestrin decrypt vs Botan", "BM_Botan_Decrypt", "BM_Kestrin_Decrypt", 1.5 * rivalTarget, true);
        if (!wide) {
            BoundRatio(out, "Kestrin encrypt / look-up bound", "BM_Kestrin_Encrypt");
            BoundRatio(out, "Kestrin decrypt / look-up bound", "BM_Kestrin_Decrypt");
        }
        Ratio(out, "Encrypt stream vs bulk", "BM_Kestrin_Encrypt", "BM_Kestrin_EncryptStream_CopyFrom", 0.85, true);
        Ratio(out, "Decrypt stream vs bulk", "BM_Kestrin_Decrypt", "BM_Kestrin_DecryptStream_Read2048", 0.85, true);
        Ratio(out, "Codec save / (cipher + write + fsync)", "BM_Codec_Save", "BM_Floor_EncryptWriteFsync", 1.25, false);
        Ratio(out, "Codec load / (read + cipher)", "BM_Codec_Load", "BM_Floor_ReadDecrypt", 1.25, false);
        Ratio(out, "Read-back hash: XXH3 vs the former lane hash", "BM_Hash_FormerLanes", "BM_Hash_Xxh3", 1.0, true);
        if (Has("BM_LoadingRules_Ascii")) {
            const double gbPerSecond =
                static_cast<double>(BenchBytes() / 8 * 8) / Seconds("BM_LoadingRules_Ascii") / 1e9;
            Line(out, "Loading rules on ASCII, GB/s", gbPerSecond, ">=", 1.0, gbPerSecond >= 1.0);
        }
        if (Has("BM_Argon2id_Kestrin")) {
            // Against the fastest implementation of the same parameters.
            std::string fastest;
            for (const char* rival : {"BM_Argon2id_Libsodium", "BM_Argon2id_Libargon2", "BM_Argon2id_Gcrypt"})
                if (Has(rival) && (fastest.empty() || Seconds(rival) < Seconds(fastest))) fastest = rival;
            if (!fastest.empty())
                Ratio(out, ("Argon2id / fastest (" + fastest.substr(12) + ")").c_str(), "BM_Argon2id_Kestrin", fastest,
                      1.2, false);
        }
        Ratio(out, "Protected save / compatible save", "BM_Protected_Save", "BM_Codec_Save", 1.3, false);
        Ratio(out, "Protected load / compatible load", "BM_Protected_Load", "BM_Codec_Load", 1.3, false);
        if (Has("BM_Session_LoginProtected") && Has("BM_Session_LoginCompatible") && Has("BM_Argon2id_Kestrin")) {
            // The protected login costs its derivation and nothing more.
            const double ratio = Seconds("BM_Session_LoginProtected") /
                                 (Seconds("BM_Argon2id_Kestrin") + Seconds("BM_Session_LoginCompatible"));
            Line(out, "Protected login / (Argon2id + compatible login)", ratio, "<=", 1.1, ratio <= 1.1);
        }
        Peak(out, "Save peak memory above base, x document", "BM_Codec_Save");
        Peak(out, "Load peak memory above base, x document", "BM_Codec_Load");
        for (const std::size_t bytes : EditorSizes()) {
            const std::string size = SizeLabel(bytes);
            PairedRatio(out, ("Login to \"Ready!\" / setPlainText, " + size).c_str(), "BM_Editor_LoginToReady/" + size,
                        "x_floor", 1.3);
        }
        const std::string f3 = "BM_Editor_F3Step/" + SizeLabel(EditorSizes().back());
        if (Has(f3)) {
            const double ms = Seconds(f3) * 1000.0;
            Line(out, ("One F3 step in " + SizeLabel(EditorSizes().back()) + ", ms").c_str(), ms, "<", 100.0,
                 ms < 100.0);
        }
        if (FErrors) out << "Some runs reported errors (results differ or a step failed).\n";
    }
    bool HadErrors() const { return FErrors; }

private:
    bool Has(const std::string& name) const { return FTimes.count(name) > 0; }
    double Seconds(const std::string& name) {
        return FTimes[name] / benchmark::GetTimeUnitMultiplier(FUnits[name]);  // units per second
    }
    // A target of 0 prints the value without one.
    static void Line(std::ostream& out, const char* label, double value, const char* relation, double target,
                     bool met) {
        char line[200];
        if (target == 0.0)
            std::snprintf(line, sizeof line, "  %-46s %6.2f  (no target on this processor)\n", label, value);
        else
            std::snprintf(line, sizeof line, "  %-46s %6.2f  (target %s %.2f: %s)\n", label, value, relation, target,
                          met ? "met" : "NOT met");
        out << line;
    }
    // The cipher's speed as a fraction of the look-up bound, the bound's
    // MB/s beside it.
    void BoundRatio(std::ostream& out, const char* label, const std::string& name) {
        if (!Has(name) || !Has("BM_LookupBound")) return;
        const double bytes = static_cast<double>(Plaintext().size());
        const double boundMBs = static_cast<double>(Plaintext().size() / 128 * 128) / Seconds("BM_LookupBound") / 1e6;
        const double fraction = bytes / Seconds(name) / 1e6 / boundMBs;
        char withBound[120];
        std::snprintf(withBound, sizeof withBound, "%s (%.0f MB/s)", label, boundMBs);
        Line(out, withBound, fraction, ">=", kLookupBoundTarget, fraction >= kLookupBoundTarget);
    }
    void Ratio(std::ostream& out, const char* label, const std::string& numerator, const std::string& denominator,
               double target, bool atLeast) {
        if (!Has(numerator) || !Has(denominator)) return;
        const double ratio = Seconds(numerator) / Seconds(denominator);
        Line(out, label, ratio, atLeast ? ">=" : "<=", target, atLeast ? ratio >= target : ratio <= target);
    }
    // A run's time against a floor that the same run measured beside it,
    // as the run's own counter gives it.
    void PairedRatio(std::ostream& out, const char* label, const std::string& name, const char* floorCounter,
                     double target) {
        if (!Has(name) || !FCounters[name].count(floorCounter)) return;
        const double ratio = FCounters[name][floorCounter];
        Line(out, label, ratio, "<=", target, ratio <= target);
    }
    void Peak(std::ostream& out, const char* label, const std::string& name) {
        if (!Has(name) || !FCounters[name].count("peak_x_doc")) return;
        const double times = FCounters[name]["peak_x_doc"];
        Line(out, label, times, "<=", 3.0, times <= 3.0);
    }
    std::map<std::string, double> FTimes;
    std::map<std::string, benchmark::TimeUnit> FUnits;
    std::map<std::string, benchmark::UserCounters> FCounters;
    std::map<std::string, bool> FFromMedian;
    bool FErrors = false;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The kernels the program's paths ran on, and what KESTRIN_DISABLE_SIMD
    // kept from them.
    benchmark::AddCustomContext("bulk_kernel", kestrin::TBlowFish::BestKernel() == kestrin::TBulkKernel::Wide
                                                   ? "wide (AVX-512 F, BW, VBMI; 64 blocks)"
                                                   : "portable (10 blocks)");
    benchmark::AddCustomContext("processor_kind", ProcessorKind());
    const kestrin::text::TTextKernel textKernel = kestrin::text::BestTextKernel();
    benchmark::AddCustomContext(
        "text_kernel",
        std::string(kestrin::text::TextKernelName(textKernel)) +
            (textKernel == kestrin::text::TTextKernel::Avx512 ? " (loads 64 bytes a step, the rest as sse2)"
             : textKernel == kestrin::text::TTextKernel::Sse2 ? " (16 units or bytes a step)"
                                                              : " (one unit or byte a step)"));
    benchmark::AddCustomContext("xxh3_kernel",
                                kestrin::xxh3_kernels::Xxh3KernelName(kestrin::xxh3_kernels::BestXxh3Kernel()));
    namespace platform = kestrin::platform;
    const platform::TCpuFeatures masked = platform::MaskedCpuFeatures() & platform::ProcessorFeatures();
    benchmark::AddCustomContext("simd_masked", platform::CpuFeatureNames(masked) + " (" +
                                                   platform::kDisableSimdVariable + "=" +
                                                   platform::GetEnv(platform::kDisableSimdVariable) + ")");
#if defined(KESTRIN_BENCH_EDITOR)
    // The windows need an application object; without a display they draw
    // offscreen. Qt sees none of the benchmark's own arguments.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    RegisterEditorBenchmarks();
#endif
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.HadErrors() ? 1 : 0;
}
