#pragma once
// Writes to a file descriptor until everything is written: write() may take only part of it
// (pipes, signals).
#include <string_view>

namespace varolan {

// False when the descriptor refuses (the rest is not written).
bool WriteAll(int fd, std::string_view data);

}  // namespace varolan
