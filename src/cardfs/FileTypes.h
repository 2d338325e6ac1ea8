#pragma once
// Card file type numbers and their names.
#include <string>
#include <vector>

namespace varolan {

inline constexpr int DT_CARDLOG = 67;
inline constexpr int DT_RENEWAL2 = 73;
inline constexpr int DT_EMPTY = 255;
inline constexpr int DT_NULL = -1;

// A list of file types, in the order the server gave them.
using TCardFileTypes = std::vector<int>;

std::string GetFileTypeName(int fileType);

}  // namespace varolan
