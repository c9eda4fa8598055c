/*
 * Reports which processor features the fast paths may use. ProcessorFeatures asks the processor,
 * and ParseDisabledFeatures turns KESTRIN_DISABLE_SIMD into a mask. Queried combines the two once
 * per process. CpuFeatures and MaskedCpuFeatures read that cached pair, so a change to the
 * variable after the first call has no effect. CpuFeatureNames turns a set into text.
 */
#include "platform/cpu_features.h"

#include <cctype>

#include "platform/environment.h"

namespace kestrin::platform {

namespace {

struct TNamedFeature {
    const char* Name;
    TCpuFeatures Feature;
};

// The names print in this table's order, not in bit order: cfAvx2 (bit 8) comes after bmi2.
constexpr TNamedFeature kFeatureNames[] = {
    {"sse2", cfSse2},
    {"popcnt", cfPopcnt},
    {"bmi1", cfBmi1},
    {"bmi2", cfBmi2},
    {"avx2", cfAvx2},
    {"avx512f", cfAvx512F},
    {"avx512bw", cfAvx512BW},
    {"avx512vbmi", cfAvx512Vbmi},
    {"avx512vbmi2", cfAvx512Vbmi2},
};

// The names KESTRIN_DISABLE_SIMD takes.
constexpr TNamedFeature kMaskNames[] = {
    {"sse2", cfSse2},
    {"avx2", cfAvx2},
    {"avx512", cfAvx512},
    {"all", cfAll},
};

struct TQueried {
    TCpuFeatures Masked;
    TCpuFeatures Usable;
};

const TQueried& Queried() {
    // C++ runs a function-local static's initialiser once, thread-safely, on the first call; the
    // environment is read only then.
    static const TQueried queried = [] {
        const TCpuFeatures masked = ParseDisabledFeatures(GetEnv(kDisableSimdVariable));
        return TQueried{masked, ProcessorFeatures() & ~masked};
    }();
    return queried;
}

}  // namespace

TCpuFeatures ParseDisabledFeatures(std::string_view Value) {
    TCpuFeatures masked = 0;
    while (!Value.empty()) {
        const std::size_t comma = Value.find(',');
        std::string_view name = Value.substr(0, comma);
        // A trailing comma empties Value and ends the loop; an empty piece such as the one between
        // ",," matches no name.
        Value = comma == std::string_view::npos ? std::string_view() : Value.substr(comma + 1);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
        std::string lower(name);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Example: " AVX2 , sse2" is trimmed and lowercased to "avx2" and "sse2", giving cfAvx2 |
        // cfSse2; a repeated name sets the same bits again.
        for (const TNamedFeature& known : kMaskNames)
            if (lower == known.Name) masked |= known.Feature;
    }
    return masked;
}

TCpuFeatures ProcessorFeatures() noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    // The compiler's run-time library asks CPUID, and for the AVX2 and
    // AVX-512 features also whether the system saves the wide registers
    // (XGETBV).
    __builtin_cpu_init();
    TCpuFeatures features = 0;
    if (__builtin_cpu_supports("sse2")) features |= cfSse2;
    if (__builtin_cpu_supports("popcnt")) features |= cfPopcnt;
    // The builtin's name for BMI1 is "bmi".
    if (__builtin_cpu_supports("bmi")) features |= cfBmi1;
    if (__builtin_cpu_supports("bmi2")) features |= cfBmi2;
    if (__builtin_cpu_supports("avx2")) features |= cfAvx2;
    if (__builtin_cpu_supports("avx512f")) features |= cfAvx512F;
    if (__builtin_cpu_supports("avx512bw")) features |= cfAvx512BW;
    if (__builtin_cpu_supports("avx512vbmi")) features |= cfAvx512Vbmi;
    if (__builtin_cpu_supports("avx512vbmi2")) features |= cfAvx512Vbmi2;
    return features;
#else
    // Without GCC or Clang on x86, CpuFeatures reports no feature.
    return 0;
#endif
}

TCpuFeatures CpuFeatures() { return Queried().Usable; }

TCpuFeatures MaskedCpuFeatures() { return Queried().Masked; }

std::string CpuFeatureNames(TCpuFeatures Features) {
    std::string names;
    for (const TNamedFeature& known : kFeatureNames) {
        if ((Features & known.Feature) == 0) continue;
        if (!names.empty()) names += ' ';
        names += known.Name;
    }
    // Example: cfAvx2 | cfSse2 gives "sse2 avx2"; bits missing from kFeatureNames are ignored.
    return names.empty() ? "none" : names;
}

}  // namespace kestrin::platform
