#pragma once

#include <cstddef>

#include "common/Bytes.h"

namespace varolan::test {

// n reproducible pseudo-random bytes: the same seed gives the same bytes.
Bytes RandomBytes(size_t n, unsigned seed);

}  // namespace varolan::test
