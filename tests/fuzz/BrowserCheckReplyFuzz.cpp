// libFuzzer target: a "/sc/browsercheck" reply from the server, matched against browser data
// made from the same bytes. Nothing may crash, and nothing but RegexError may be thrown; the
// text conversions must give valid UTF-8 that the JSON writer accepts.
//
// Build and run (from the repository root):
//   clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/fuzz/BrowserCheckReplyFuzz.cpp src/browsers/BrowserRules.cpp \
//     src/browsers/RegexSearch.cpp src/browsers/TextEncoding.cpp src/common/ByteConv.cpp \
//     $(pkg-config --cflags --libs libpcre2-8) -lcrypto -o build/fuzz-browsercheck
//   build/fuzz-browsercheck -max_total_time=60
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "browsers/BrowserRules.h"
#include "browsers/RegexSearch.h"
#include "browsers/TextEncoding.h"

using namespace varolan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    for (const std::string& text :
         {TextBytesToUtf8(bytes), Utf16LeToUtf8(bytes), JoinLinesCrLf(TextBytesToUtf8(bytes))}) {
        if (!IsValidUtf8(text))
            std::abort();
        nlohmann::ordered_json object;
        object[text] = text;
        (void)object.dump();  // throws (and aborts the run) on invalid UTF-8
    }

    const std::string reply = "OK" + bytes;
    auto rules = ParseBrowserCheckReply(reply);
    if (!rules)
        std::abort();  // every reply starting with "OK" is accepted
    BrowserExtensionData subject;
    subject.ieData = subject.firefoxRegistryData = subject.firefoxPrefsData =
        subject.chromePrefsData = subject.chromeLocalStorageData = bytes;
    for (BrowserKind kind : {bkNone, bkFirefox, bkInternetExplorer, bkChrome}) {
        try {
            FirstMatchingRule(*rules, kind, subject);
        } catch (const RegexError&) {
            // an invalid expression: reported to the caller by design
        }
    }
    return 0;
}
