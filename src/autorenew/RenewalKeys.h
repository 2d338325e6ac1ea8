#pragma once
// The keys of unattended renewal. Text is hashed as 8-bit bytes (Latin-1, one byte per
// character).
#include <string>

#include "common/Bytes.h"

namespace varolan {

// Lower-case SHA-1 hexadecimal of the computer name directly followed by the user name: binds
// an enrolment to one computer and one user account.
std::string MakeHardwareKey(const std::string& computerName, const std::string& userName);
// The same for this computer and the user running the agent; throws std::runtime_error when
// either name cannot be had.
std::string MakeHardwareKey();

// 16 bytes, each from 0 to 254, from the cryptographic generator (OpenSSL RAND_bytes), fresh for
// every call. Throws std::runtime_error when the generator fails.
Bytes MakeRandomKey();

}  // namespace varolan
