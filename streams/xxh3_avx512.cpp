// XXH3's bulk step built for AVX-512 F: this file alone is compiled with
// -mavx512f (streams/CMakeLists.txt, on x86-64), and it holds no inline function
// that another file could share. It runs only where the processor has AVX-512 F.
#include "streams/xxh3_kernels.h"

namespace kestrin::xxh3_kernels {

void UpdateAvx512(XXH3_state_t& State, const void* Bytes, std::size_t Count) {
    XXH3_64bits_update(&State, Bytes, Count);
}

}  // namespace kestrin::xxh3_kernels
