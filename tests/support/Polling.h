#pragma once
// Watching another process from a test: a file's whole text or its lines (empty while it does
// not exist), polling until a condition holds, and waiting for a file to appear.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace varolan::test {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::stringstream text(ReadFile(path));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// Polls pred every step until it holds or the time is up; true when it held.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout,
             std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(step);
    }
    return pred();
}

// Polls until a file exists (a program writes it last, or renames it into place when done).
inline bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
    return WaitFor([&] { return std::filesystem::exists(path); }, timeout);
}

}  // namespace varolan::test
