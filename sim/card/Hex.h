#pragma once
// Hexadecimal text for the image file, the command line and the control interface of the
// simulator (which does not link the agent's core library).
#include <stdexcept>
#include <string>

#include "common/Bytes.h"

namespace varolan::sim {

std::string toHex(const Bytes& bytes);  // upper case, no separators
// Pairs of hexadecimal digits; spaces are skipped. Throws std::invalid_argument otherwise.
Bytes fromHex(const std::string& text);

}  // namespace varolan::sim
