/*
 * Checks the half-difference rounding of CentredEdge and which reference window UpdateFormPosition
 * centres a dialog over for each setting.
 */
#include <gtest/gtest.h>

#include "app/FormPosition.h"

using namespace varolan;

// Each expected edge is refEdge plus half of refSize minus size, halves going to the even
// neighbour: 50 + (300 - 591) / 2 = 50 - 145.5, rounded to 50 - 146 = -96.
TEST(UpdateFormPosition, HalfOfTheDifferenceRoundsHalvesToEven) {
    struct Case {
        int refEdge, refSize, size, expected;
    } cases[] = {
        {100, 512, 312, 200},  // even difference: exact
        {100, 512, 311, 200},  // 201 / 2 = 100.5 -> 100 (even)
        {100, 512, 309, 202},  // 203 / 2 = 101.5 -> 102 (even)
        {0, 254, 146, 54},     // 108 / 2
        {0, 254, 147, 54},     // 107 / 2 = 53.5 -> 54
        {0, 254, 149, 52},     // 105 / 2 = 52.5 -> 52
        {50, 300, 590, -95},   // dialog larger: -290 / 2
        {50, 300, 591, -96},   // -291 / 2 = -145.5 -> -146
        {50, 300, 593, -96},   // -293 / 2 = -146.5 -> -146
        {-1920, 512, 311, -1820},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CentredEdge(c.refEdge, c.refSize, c.size), c.expected)
            << c.refEdge << " " << c.refSize << " " << c.size;
    }
}

TEST(UpdateFormPosition, CentresOverTheReferenceWindowOnly) {
    FormRect dialog{0, 0, 311, 146};
    FormRect main{2000, 300, 512, 254};  // on a second monitor
    FormRect owner{10, 10, 100, 100};
    // Both axes use the same rule: x = 2000 + (512 - 311) / 2 = 2100, y = 300 + (254 - 146) / 2 =
    // 354.
    EXPECT_EQ(UpdateFormPosition(FormPositionSetting::poMainFormCenter, dialog, main, owner),
              (FormRect{2100, 354, 311, 146}));
    EXPECT_EQ(UpdateFormPosition(FormPositionSetting::poOwnerFormCenter, dialog, main, owner),
              (FormRect{-96, -13, 311, 146}));
    // Screen centring, designed placement and owner centring without an owner all leave the rect
    // as it was.
    EXPECT_EQ(UpdateFormPosition(FormPositionSetting::poScreenCenter, dialog, main, owner), dialog);
    EXPECT_EQ(UpdateFormPosition(FormPositionSetting::poDesigned, dialog, main, owner), dialog);
    EXPECT_EQ(
        UpdateFormPosition(FormPositionSetting::poOwnerFormCenter, dialog, main, std::nullopt),
        dialog);
}
