#include <gtest/gtest.h>

#include "common/ByteConv.h"

using namespace varolan;

TEST(HexToBytes, Basic) { EXPECT_EQ(HexToBytes("0A$FF"), std::string("\x0A\xFF", 2)); }
