#pragma once
// Reading a browser's files for the extension check. Nothing here throws or reports: a file
// that is missing or unreadable simply gives nothing.
#include <cstddef>
#include <optional>
#include <string>

namespace varolan {

// The file's content up to maxBytes (the rest is left unread), or none when it cannot be read
// (a folder, missing, no right, not a regular file such as a FIFO that would block).
std::optional<std::string> ReadFileBytes(const std::string& path, size_t maxBytes);

// A text file (up to maxBytes) as UTF-8 (TextBytesToUtf8), its lines joined again with CR LF
// after every line.
std::optional<std::string> ReadTextFileCrLf(const std::string& path, size_t maxBytes);

bool IsFolder(const std::string& path);

// {"name":"value"} written compactly, never throwing: bytes that are not UTF-8 become U+FFFD.
std::string OnePairJsonObject(const std::string& name, const std::string& value);

}  // namespace varolan
