/*
 * Creates a private folder under /tmp with mkdtemp and removes it with all its contents on
 * destruction; removal errors are ignored, so the destructor never throws.
 */
#include "support/TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace varolan::test {

TempDir::TempDir() {
    char pattern[] = "/tmp/varolan-test.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

}  // namespace varolan::test
