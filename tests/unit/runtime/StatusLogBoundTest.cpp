// The status log keeps its newest lines within its bound and says how many went before them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/StatusLog.h"

namespace varolan::test {

// Bounds are {lines, bytes}. With {3, 1000}, five lines keep c, d, e and drop 2. With {100, 250},
// three 101-byte lines exceed 250, so the oldest goes and two (202 bytes) remain.
TEST(StatusLogBound, KeepsTheNewestLinesAndCountsTheDroppedOnes) {
    struct Case {
        const char* name;
        StatusLogBound bound;
        std::vector<std::string> added;
        std::vector<std::string> kept;  // after the dropped-lines line, when there is one
        size_t dropped;
    };
    const std::string big(100, 'x');
    const std::vector<Case> cases = {
        {"within both bounds", {3, 1000}, {"a", "b", "c"}, {"a", "b", "c"}, 0},
        {"over the line bound", {3, 1000}, {"a", "b", "c", "d", "e"}, {"c", "d", "e"}, 2},
        {"over the byte bound",
         {100, 250},
         {big + "1", big + "2", big + "3"},
         {big + "2", big + "3"},
         1},
        // One line longer than the whole bound is still the newest line, kept.
        {"one line over the byte bound", {100, 50}, {"a", big}, {big}, 1},
    };
    for (const Case& c : cases) {
        StatusLog log(c.bound);
        for (const std::string& line : c.added)
            log.Add(line);
        std::vector<std::string> expected;
        if (c.dropped)
            expected.push_back(DroppedLinesLine(c.dropped));
        expected.insert(expected.end(), c.kept.begin(), c.kept.end());
        EXPECT_EQ(log.Lines(), expected) << c.name;
    }
}

TEST(StatusLogBound, TheTextSentAndShownIsWhatIsKept) {
    StatusLog log({2, 1000});
    for (const char* line : {"first", "second", "third", "fourth"})
        log.Add(line);
    // Text joins the kept lines with CR LF and puts no line end after the last one. The notice
    // says "lines" for 2 and "line" for 1, as below.
    EXPECT_EQ(log.Text(),
              "(2 earlier lines of the status log dropped to keep it within its "
              "size)\r\nthird\r\nfourth");
    StatusLog one({1, 1000});
    one.Add("a");
    one.Add("b");
    EXPECT_EQ(one.Lines().front(),
              "(1 earlier line of the status log dropped to keep it within its size)");
}

TEST(StatusLogBound, TheDefaultBoundHoldsAFloodToTenThousandLines) {
    StatusLog log;
    const std::string line(60, 'y');
    for (int i = 0; i < 25000; ++i)
        log.Add(line + std::to_string(i));
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 10001u);
    EXPECT_EQ(lines.front(), DroppedLinesLine(15000));
    EXPECT_EQ(lines.back(), line + "24999");
    EXPECT_EQ(lines[1], line + "15000");
}

}  // namespace varolan::test
