// The saved reader found again by pcsc-lite's name: model and slot equal, index different.
#include <gtest/gtest.h>

#include "reader/ReaderNameMatch.h"

using namespace varolan;

namespace {

// True only when both names share the model text and the trailing slot pair, and differ solely in
// a two-hex-digit index. Identical names give false because there is no other index. A one-digit
// index, a non-hex digit or a doubled space also gives false.
TEST(ReaderNameMatch, SameReaderButIndex) {
    const struct {
        const char* saved;
        const char* listed;
        bool same;
    } cases[] = {
        {"Virtual PCD 00 00", "Virtual PCD 01 00", true},
        {"Virtual PCD 01 00", "Virtual PCD 00 00", true},
        {"ACS ACR39U ICC Reader 0A 00", "ACS ACR39U ICC Reader 02 00", true},
        {"Virtual PCD 00 00", "Virtual PCD 00 00", false},  // equal: no other index
        {"Virtual PCD 00 00", "Virtual PCD 00 01", false},  // another slot
        {"Virtual PCD 01 00", "Virtual PCD 00 01", false},
        {"Virtual PCD 00 00", "Other PCD 01 00", false},  // another model
        {"Virtual PCD 00 00", "Virtual PC 01 00", false},
        {"Virtual PCD", "Virtual PCD 00 00", false},  // without the suffix
        {"Virtual PCD 00 00", "Virtual PCD", false},
        {"Reader A", "Reader B", false},
        {"Reader 0G 00", "Reader 01 00", false},  // not hexadecimal
        {"Reader 1 00", "Reader 01 00", false},
        {"Reader  01 00", "Reader 01 00", false},
        {" 00 00", " 01 00", false},  // no model
        {"", "", false},
    };
    // Each failing row prints both names in quotes, so a stray or doubled space shows in the
    // output.
    for (const auto& c : cases)
        EXPECT_EQ(SameReaderButIndex(c.saved, c.listed), c.same)
            << '"' << c.saved << "\" vs \"" << c.listed << '"';
}

// OnlyReaderButIndex gives the position of the one listed name that SameReaderButIndex matches. It
// gives nullopt when none matches, or when two do, as with two listed readers of the saved model
// at indices 00 and 01. The slot decides between equal models: a saved slot 01 picks position 1.
TEST(ReaderNameMatch, OnlyOneCandidateCounts) {
    using Names = std::vector<std::string>;
    const struct {
        const char* saved;
        Names listed;
        std::optional<size_t> found;
    } cases[] = {
        {"Gemalto PC Twin Reader 01 00", {"Virtual PCD 00 00", "Gemalto PC Twin Reader 00 00"}, 1},
        {"Gemalto PC Twin Reader 02 00",
         {"Gemalto PC Twin Reader 00 00", "Gemalto PC Twin Reader 01 00"},
         std::nullopt},
        {"Virtual PCD 02 00", {"Virtual PCD 00 00", "Virtual PCD 00 01"}, 0},
        {"Virtual PCD 02 01", {"Virtual PCD 00 00", "Virtual PCD 00 01"}, 1},
        {"Virtual PCD 02 00", {"Other 00 00"}, std::nullopt},
        {"Virtual PCD 02 00", {}, std::nullopt},
    };
    // The result is compared as an optional, so an expected nullopt also fails if any position
    // comes back.
    for (const auto& c : cases)
        EXPECT_EQ(OnlyReaderButIndex(c.saved, c.listed), c.found) << c.saved;
}

}  // namespace
