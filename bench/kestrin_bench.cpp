// Kestrin's Blowfish, streams and content file codec, measured against
// OpenSSL's and Botan's Blowfish on the same buffer and key in one run.
//
//   build/bench/kestrin_bench                 (64 MiB, the figures of bench/README.md)
//   KESTRIN_BENCH_BYTES=1048576 build/bench/kestrin_bench
#include <benchmark/benchmark.h>
#include <botan/block_cipher.h>
#include <fcntl.h>
#include <openssl/blowfish.h>
#include <unistd.h>

#include <chrono>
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
#include <vector>

#include "crypto/blowfish.h"
#include "crypto/blowfish_stream.h"
#include "crypto/stream.h"
#include "storage/content_codec.h"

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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Plaintext().size()));
}

// ---- bulk cipher --------------------------------------------------------------

void BM_Kestrin_Encrypt(benchmark::State& state) {
    std::vector<uint8_t> out(Plaintext().size());
    for (auto _ : state) {
        OurCipher().EncryptBlocks(Plaintext().data(), out.data(), out.size() / 8);
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state);
}

void BM_Kestrin_Decrypt(benchmark::State& state) {
    const std::vector<uint8_t> cipher = OurCiphertext();
    std::vector<uint8_t> out(cipher.size());
    for (auto _ : state) {
        OurCipher().DecryptBlocks(cipher.data(), out.data(), out.size() / 8);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != Plaintext()) state.SkipWithError("decryption does not give the plaintext back");
    SetBytes(state);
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

// A memory stream over the plaintext without copying it.
class TPlainSource : public TStream {
public:
    int32_t Read(void* Buffer, int32_t Count) override {
        const std::size_t n = std::min<std::size_t>(Count, Plaintext().size() - FPos);
        std::memcpy(Buffer, Plaintext().data() + FPos, n);
        FPos += n;
        return static_cast<int32_t>(n);
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        FPos = static_cast<std::size_t>(Origin == soBeginning ? Offset : FPos + Offset);
        return static_cast<int64_t>(FPos);
    }
    const char* ClassName() const override { return "TPlainSource"; }

private:
    std::size_t FPos = 0;
};

// A sink that keeps the bytes in a preallocated buffer.
class TSink : public TStream {
public:
    explicit TSink(std::size_t n) : FData(n) {}
    int32_t Write(const void* Buffer, int32_t Count) override {
        std::memcpy(FData.data() + FPos, Buffer, static_cast<std::size_t>(Count));
        FPos += static_cast<std::size_t>(Count);
        return Count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(FPos); }
    const char* ClassName() const override { return "TSink"; }
    void Rewind() { FPos = 0; }
    const std::vector<uint8_t>& Data() const { return FData; }

private:
    std::vector<uint8_t> FData;
    std::size_t FPos = 0;
};

void BM_Kestrin_EncryptStream_CopyFrom(benchmark::State& state) {
    TPlainSource source;
    TSink sink(Plaintext().size());
    for (auto _ : state) {
        sink.Rewind();
        TBlowFishEncryptStream encrypt(kKeyPhrase, sink);
        encrypt.CopyFrom(source, 0);
        encrypt.Flush();
    }
    if (sink.Data() != OurCiphertext()) state.SkipWithError("stream output differs from the bulk cipher");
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
    BF_KEY key;
    BF_set_key(&key, static_cast<int>(kKeyPhrase.size()),
               reinterpret_cast<const unsigned char*>(kKeyPhrase.data()));
    const std::vector<uint8_t> in = HalvesReversed(Plaintext());
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); i += 8) BF_ecb_encrypt(in.data() + i, out.data() + i, &key, BF_ENCRYPT);
        benchmark::DoNotOptimize(out.data());
    }
    if (HalvesReversed(out) != OurCiphertext()) state.SkipWithError("OpenSSL's result differs from ours");
    SetBytes(state);
}

void BM_OpenSSL_Decrypt(benchmark::State& state) {
    BF_KEY key;
    BF_set_key(&key, static_cast<int>(kKeyPhrase.size()),
               reinterpret_cast<const unsigned char*>(kKeyPhrase.data()));
    const std::vector<uint8_t> in = HalvesReversed(OurCiphertext());
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); i += 8) BF_ecb_encrypt(in.data() + i, out.data() + i, &key, BF_DECRYPT);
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

// A document of ASCII lines of about 60 characters, S bytes in UTF-8 with CR LF.
class DocumentMemo : public IMemo {
public:
    explicit DocumentMemo(std::size_t bytes) {
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789:;.,";
        std::mt19937 rng(7);
        std::size_t lineBytes = 0;
        while (FUtf8Bytes < bytes) {
            if (lineBytes >= 58) {
                Text.push_back(u'\n');
                FUtf8Bytes += 2;
                lineBytes = 0;
            } else {
                Text.push_back(static_cast<char16_t>(kChars[rng() % (sizeof kChars - 1)]));
                ++FUtf8Bytes;
                ++lineBytes;
            }
        }
    }
    void ForEachLine(const std::function<void(std::u16string_view)>& Line) const override {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = Text.find(u'\n', start);
            if (end == std::u16string::npos) {
                Line(std::u16string_view(Text).substr(start));
                return;
            }
            Line(std::u16string_view(Text).substr(start, end - start));
            start = end + 1;
        }
    }
    void ReplaceText(std::string_view Utf8) override { Loaded.assign(Utf8); }
    void NotifyChange() override {}

    std::u16string Text;
    std::string Loaded;

private:
    std::size_t FUtf8Bytes = 0;
};

class SilentDialogs : public IDialogs {
public:
    void ShowMessage(const std::string&) override {}
    int MessageBox(const std::string&, const std::string&, int) override { return mrOk; }
    int MessageDlg(const std::string&, const std::string&) override { return mrNo; }
    std::string PasswordBox(const std::string&, const std::string&) override { return {}; }
    bool SaveFileDialog(std::string&) override { return false; }
    bool OpenFileDialog(std::string&) override { return false; }
    bool ErrorBox(const std::string&, const std::string&) override { return false; }
};

std::string BenchFile(const char* name) { return std::string("/tmp/kestrin-bench-") + name; }

void BM_Codec_Save(benchmark::State& state) {
    DocumentMemo memo(Plaintext().size());
    SilentDialogs dialogs;
    const std::string path = BenchFile("save.dat");
    PeakMemory peak;
    peak.Start();
    for (auto _ : state) {
        if (EncriptarParaArquivo(memo, path, kKeyPhrase, dialogs) != TResultadoGravacao::Gravado)
            state.SkipWithError("save refused");
    }
    state.counters["peak_MiB_above_base"] = static_cast<double>(peak.AboveBaselineKiB()) / 1024.0;
    state.counters["peak_x_doc"] = static_cast<double>(peak.AboveBaselineKiB()) * 1024.0 /
                                   static_cast<double>(Plaintext().size());
    SetBytes(state);
    std::remove(path.c_str());
}

void BM_Codec_Load(benchmark::State& state) {
    const std::string path = BenchFile("load.dat");
    SilentDialogs dialogs;
    {
        DocumentMemo source(Plaintext().size());
        EncriptarParaArquivo(source, path, kKeyPhrase, dialogs);
    }
    DocumentMemo memo(0);
    PeakMemory peak;
    peak.Start();
    for (auto _ : state) {
        memo.Text.assign(u"\n");  // a text that differs, so every load replaces it
        DecriptarDeArquivo(memo, path, kKeyPhrase, dialogs);
    }
    state.counters["peak_MiB_above_base"] = static_cast<double>(peak.AboveBaselineKiB()) / 1024.0;
    state.counters["peak_x_doc"] = static_cast<double>(peak.AboveBaselineKiB()) * 1024.0 /
                                   static_cast<double>(Plaintext().size());
    SetBytes(state);
    std::remove(path.c_str());
}

// The floor the codec is compared with: bulk cipher + one plain write and
// fsync (save), or one plain read (load), of the same bytes.
void BM_Floor_EncryptWriteFsync(benchmark::State& state) {
    std::vector<uint8_t> out(Plaintext().size());
    const std::string path = BenchFile("floor.dat");
    for (auto _ : state) {
        OurCipher().EncryptBlocks(Plaintext().data(), out.data(), out.size() / 8);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()) || ::fsync(fd) != 0)
            state.SkipWithError("write failed");
        ::close(fd);
    }
    SetBytes(state);
    std::remove(path.c_str());
}

void BM_Floor_ReadDecrypt(benchmark::State& state) {
    const std::string path = BenchFile("floor-read.dat");
    {
        const std::vector<uint8_t> cipher = OurCiphertext();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(cipher.data()),
                                                   static_cast<std::streamsize>(cipher.size()));
    }
    std::vector<uint8_t> buf(Plaintext().size());
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0 || ::read(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size()))
            state.SkipWithError("read failed");
        ::close(fd);
        OurCipher().DecryptBlocks(buf.data(), buf.data(), buf.size() / 8);
    }
    SetBytes(state);
    std::remove(path.c_str());
}

BENCHMARK(BM_Kestrin_Encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kestrin_Decrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_Encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_Decrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Botan_Encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Botan_Decrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kestrin_EncryptStream_CopyFrom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kestrin_DecryptStream_Read2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySchedule)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Codec_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_EncryptWriteFsync)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Codec_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_ReadDecrypt)->Unit(benchmark::kMillisecond);

// Collects each run's time per iteration so the ratios can be printed after
// the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (!run.error_occurred) FTimes[run.run_name.function_name] = run.GetAdjustedRealTime();
            else FErrors = true;
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto& out = GetOutputStream();
        out << "\nRatios (higher is better for speed-ups; lower for codec/floor):\n";
        Ratio(out, "Kestrin encrypt vs OpenSSL", "BM_OpenSSL_Encrypt", "BM_Kestrin_Encrypt", 4.0, true);
        Ratio(out, "Kestrin decrypt vs OpenSSL", "BM_OpenSSL_Decrypt", "BM_Kestrin_Decrypt", 4.0, true);
        Ratio(out, "Kestrin encrypt vs Botan", "BM_Botan_Encrypt", "BM_Kestrin_Encrypt", 1.5, true);
        Ratio(out, "Kestrin decrypt vs Botan", "BM_Botan_Decrypt", "BM_Kestrin_Decrypt", 1.5, true);
        Ratio(out, "Encrypt stream vs bulk", "BM_Kestrin_Encrypt", "BM_Kestrin_EncryptStream_CopyFrom", 0.85, true);
        Ratio(out, "Decrypt stream vs bulk", "BM_Kestrin_Decrypt", "BM_Kestrin_DecryptStream_Read2048", 0.85, true);
        Ratio(out, "Codec save / (cipher + write + fsync)", "BM_Codec_Save", "BM_Floor_EncryptWriteFsync", 1.25, false);
        Ratio(out, "Codec load / (read + cipher)", "BM_Codec_Load", "BM_Floor_ReadDecrypt", 1.25, false);
        if (FErrors) out << "Some runs reported errors (results differ or a step failed).\n";
    }
    bool HadErrors() const { return FErrors; }

private:
    void Ratio(std::ostream& out, const char* label, const std::string& numerator,
               const std::string& denominator, double target, bool atLeast) {
        if (!FTimes.count(numerator) || !FTimes.count(denominator)) return;
        const double ratio = FTimes[numerator] / FTimes[denominator];
        const bool met = atLeast ? ratio >= target : ratio <= target;
        char line[200];
        std::snprintf(line, sizeof line, "  %-40s %6.2f  (target %s %.2f: %s)\n", label, ratio,
                      atLeast ? ">=" : "<=", target, met ? "met" : "NOT met");
        out << line;
    }
    std::map<std::string, double> FTimes;
    bool FErrors = false;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.HadErrors() ? 1 : 0;
}
