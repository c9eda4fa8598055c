// XXH3 (64 bits) of libxxhash, compiled in from its one header, with its bulk
// step built for each kind of processor: the read-back check of a save
// (safe_file_stream.cpp) runs on the widest kernel the processor has and
// KESTRIN_DISABLE_SIMD leaves. Every kernel gives the same value. Only the
// streams, the tests and the benchmark include this header.
#pragma once

#include <cstddef>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kestrin::xxh3_kernels {

enum class TXxh3Kernel {
    Baseline,  // what the compiler targets everywhere (SSE2 on x86-64)
    Avx2,
    Avx512,  // AVX-512 F
};

// Whether this processor runs Kernel (Baseline always), with the features
// KESTRIN_DISABLE_SIMD masks left out.
bool Xxh3KernelRuns(TXxh3Kernel Kernel);
// The widest kernel that runs here.
TXxh3Kernel BestXxh3Kernel();
const char* Xxh3KernelName(TXxh3Kernel Kernel);

// XXH3_64bits_update of State on Kernel, which must run here.
void Update(TXxh3Kernel Kernel, XXH3_state_t& State, const void* Bytes, std::size_t Count);

// The kernels' own files, each built for its processor (xxh3_avx2.cpp,
// xxh3_avx512.cpp).
void UpdateAvx2(XXH3_state_t& State, const void* Bytes, std::size_t Count);
void UpdateAvx512(XXH3_state_t& State, const void* Bytes, std::size_t Count);

}  // namespace kestrin::xxh3_kernels
