#pragma once
// pcsc-lite names a reader "<model> <index> <slot>": two hexadecimal digits each, the index
// given by the order in which readers were plugged in. The same reader plugged in another order
// gets another name; these functions find it again by model and slot.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace varolan {

// The same reader model and slot under another index ("X 01 00" and "X 00 00"); false for
// equal names and for names without pcsc-lite's suffix.
bool SameReaderButIndex(const std::string& saved, const std::string& listed);

// The position in listed of the one reader that is saved but for its index; none when no
// reader or two or more readers are.
std::optional<size_t> OnlyReaderButIndex(const std::string& saved,
                                         const std::vector<std::string>& listed);

}  // namespace varolan
