// libFuzzer target: one entry of Chromium's local-storage LevelDB database (key and value as the
// browser stores them), decoded as an extension's item. Nothing may crash; a decoded entry must
// have a non-empty extension ID and give valid UTF-8 that the JSON writer accepts; an entry
// whose key does not start with the extension origin is never decoded.
//
// Build and run (from the repository root):
//   clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/fuzz/LocalStorageEntryFuzz.cpp src/browsers/LocalStorageLevelDb.cpp \
//     src/browsers/ReadOnlyLevelDbEnv.cpp src/browsers/BrowserFiles.cpp \
//     src/browsers/TextEncoding.cpp -lmemenv -lleveldb -o build/fuzz-localstorage
//   build/fuzz-localstorage -max_total_time=60
// The input is the key, a 0xFF byte, then the value (no 0xFF: all of it is the key).
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "browsers/LocalStorageLevelDb.h"
#include "browsers/TextEncoding.h"

using namespace varolan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t split = bytes.find('\xFF');
    const Bytes key = bytes.substr(0, split);
    const Bytes value = split == std::string::npos ? Bytes() : bytes.substr(split + 1);

    for (const Bytes& text : {key, value}) {
        if (std::optional<std::string> decoded = DecodeStorageText(text)) {
            if (!IsValidUtf8(*decoded))
                std::abort();
        }
    }
    const std::optional<ExtensionStorageEntry> entry = DecodeExtensionStorageEntry(key, value);
    if (!entry)
        return 0;
    if (key.rfind("_chrome-extension://", 0) != 0 || entry->extensionId.empty() ||
        entry->extensionId.find('/') != std::string::npos) {
        std::abort();
    }
    nlohmann::ordered_json object;
    object[entry->extensionId][entry->item.key] = entry->item.value;
    (void)object.dump();  // throws (and aborts the run) on invalid UTF-8
    return 0;
}
