#pragma once
// Wall-clock bounds in tests are set for a plain build. Under a sanitizer the same work takes
// several times as long (the thread sanitizer most), so such a bound is widened by this factor
// there; the plain build keeps the tight bound that catches the slow code.
namespace varolan::test {
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 10;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 3;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
}  // namespace varolan::test
