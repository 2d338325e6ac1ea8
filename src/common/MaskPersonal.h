#pragma once
// Personal values (a user's name, an e-mail address) as support may see them in a report.
#include <string>

namespace varolan {

// Its first character, asterisks and, for an address, the domain ("j***@example.com"; "J***").
std::string MaskPersonal(const std::string& value);

}  // namespace varolan
