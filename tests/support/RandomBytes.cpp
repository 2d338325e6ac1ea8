/*
 * Fills n bytes from a Mersenne Twister seeded with seed, keeping each output's low byte.
 */
#include "support/RandomBytes.h"

#include <random>

namespace varolan::test {

Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

}  // namespace varolan::test
