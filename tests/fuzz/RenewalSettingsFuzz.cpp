// libFuzzer target: the auto-renewal settings file (type 73) as a crafted card holds it. Decoding
// never reads past the file, and encoding gives back the 57-byte layout of what was read: the
// file's bytes, zero-filled when short, with only the four known flag bits kept.
//
// Build and run: scripts/fuzz renewal [seconds]
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzCheck.h"
#include "cardfs/TAutoRenewal2File.h"

using namespace varolan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes file(reinterpret_cast<const char*>(data), size);
    const TAutoRenewal2File settings(file);
    const Bytes encoded = settings.toString();
    FUZZ_REQUIRE(encoded.size() == TAutoRenewal2File::kSize);
    if (file.empty())
        return 0;
    Bytes wanted = file.substr(0, TAutoRenewal2File::kSize);
    wanted.resize(TAutoRenewal2File::kSize, '\0');
    wanted[36] = static_cast<char>(wanted[36] & 0x0F);
    FUZZ_REQUIRE(encoded == wanted);
    // Decoding what was encoded reads the same settings again (the keys of a short file are as
    // short as the file).
    const TAutoRenewal2File again(encoded);
    FUZZ_REQUIRE(again.toString() == encoded);
    if (file.size() >= TAutoRenewal2File::kSize) {
        FUZZ_REQUIRE(again.hardwareKey == settings.hardwareKey &&
                     again.encodedSecretKey == settings.encodedSecretKey &&
                     again.year == settings.year && again.minutes == settings.minutes &&
                     again.renewSchedule == settings.renewSchedule);
    }
    return 0;
}
