#pragma once
// Measured figures of the real-stack tests: each goes into the test's XML report and into
// <build>/<topic>-figures.txt, where the measuring scripts collect them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

namespace varolan::test {

inline double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

class Figures {
  public:
    explicit Figures(std::string topic) : topic_(std::move(topic)) {}
    void Record(const std::string& key, double value) const {
        ::testing::Test::RecordProperty(key, std::to_string(value));
        std::ofstream(std::string(VAROLAN_BINARY_DIR) + "/" + topic_ + "-figures.txt",
                      std::ios::app)
            << key << " " << value << "\n";
    }

  private:
    std::string topic_;
};

}  // namespace varolan::test
