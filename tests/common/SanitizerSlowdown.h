#pragma once

namespace vantelo::test {

// How many times longer our code takes in a sanitizer build, by which a time
// limit that only ends a hang grows there: under ThreadSanitizer on a loaded
// machine a clip decodes ten to twenty times slower than on air.
#if defined(VANTELO_TSAN)
inline constexpr int kSanitizerSlowdown = 5;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

} // namespace vantelo::test
