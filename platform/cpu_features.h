// The processor features the fast paths use, asked once per process. This is
// the one place that asks the processor: the cipher's and the text's kernels
// choose from what it answers. KESTRIN_DISABLE_SIMD masks features (a comma
// list of "sse2", "avx2", "avx512", or "all"), so that the portable paths run on a
// processor that has the fast ones: for tests, benchmarks, and a user who
// suspects a fast path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin::platform {

// One bit per feature.
using TCpuFeatures = uint32_t;
inline constexpr TCpuFeatures cfSse2 = 1u << 0;
inline constexpr TCpuFeatures cfPopcnt = 1u << 1;
inline constexpr TCpuFeatures cfBmi1 = 1u << 2;
inline constexpr TCpuFeatures cfBmi2 = 1u << 3;
inline constexpr TCpuFeatures cfAvx512F = 1u << 4;
inline constexpr TCpuFeatures cfAvx512BW = 1u << 5;
inline constexpr TCpuFeatures cfAvx512Vbmi = 1u << 6;
inline constexpr TCpuFeatures cfAvx512Vbmi2 = 1u << 7;
inline constexpr TCpuFeatures cfAvx2 = 1u << 8;
inline constexpr TCpuFeatures cfAvx512 = cfAvx512F | cfAvx512BW | cfAvx512Vbmi | cfAvx512Vbmi2;
inline constexpr TCpuFeatures cfAll = cfSse2 | cfPopcnt | cfBmi1 | cfBmi2 | cfAvx2 | cfAvx512;

inline constexpr const char* kDisableSimdVariable = "KESTRIN_DISABLE_SIMD";

// True when Features holds every feature of Wanted.
constexpr bool HasAll(TCpuFeatures Features, TCpuFeatures Wanted) { return (Features & Wanted) == Wanted; }

// The features a value of KESTRIN_DISABLE_SIMD masks: a comma list of
// "sse2", "avx2", "avx512" (every AVX-512 feature) and "all" (every feature), in any
// case, spaces around the names ignored. Names it does not know mask nothing
// (a misspelt name must not stop the program).
TCpuFeatures ParseDisabledFeatures(std::string_view Value);

// What this processor runs, where the system saves the registers involved
// (none on processors without such features, or without a way to ask).
TCpuFeatures ProcessorFeatures() noexcept;

// The features the fast paths may use: ProcessorFeatures less those that
// KESTRIN_DISABLE_SIMD masks, asked once, on the first call.
TCpuFeatures CpuFeatures();

// The features KESTRIN_DISABLE_SIMD masked, as read by CpuFeatures.
TCpuFeatures MaskedCpuFeatures();

// The names of the features in Features ("sse2 popcnt bmi1 ..."), "none"
// when it holds none.
std::string CpuFeatureNames(TCpuFeatures Features);

}  // namespace kestrin::platform
