#pragma once
// Starting another program from a test: the argument and environment arrays that exec and
// posix_spawn take.
#include <string>
#include <vector>

namespace varolan::test {

// One pointer per string, then a null pointer. The strings must outlive the array; exec and
// posix_spawn never write through these pointers.
inline std::vector<char*> ExecArray(const std::vector<std::string>& strings) {
    std::vector<char*> array;
    array.reserve(strings.size() + 1);
    for (const std::string& s : strings)
        array.push_back(const_cast<char*>(s.c_str()));
    array.push_back(nullptr);
    return array;
}

}  // namespace varolan::test
