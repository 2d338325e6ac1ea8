#pragma once
// Real files for the browser tests: executables, text files, browser profiles and Chrome's
// local-storage databases, all under a test's temporary folder.
#include <string>
#include <utility>
#include <vector>

namespace varolan::test {

// Writes bytes to path, making its folders.
void WriteFile(const std::string& path, const std::string& bytes);
// Writes a script (or any content) and makes it executable.
void WriteExecutable(const std::string& path, const std::string& content = "#!/bin/sh\n");

// A local-storage database as Chrome wrote them: ItemTable(key TEXT, value BLOB) with the
// values as UTF-16 LE bytes, rows in this order.
void WriteLocalStorageFile(const std::string& path,
                           const std::vector<std::pair<std::string, std::u16string>>& rows);

// The UTF-16 LE bytes of text.
std::string Utf16LeBytes(const std::u16string& text);

// The whole file, or empty text.
std::string ReadWholeFile(const std::string& path);

}  // namespace varolan::test
