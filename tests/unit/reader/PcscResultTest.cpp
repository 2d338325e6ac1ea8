/*
 * Checks a table of PC/SC result codes against the result helpers. Each code must fall into the
 * expected PcscFailure class, and its name must start with pcsc_stringify_error's text and contain
 * the code as eight hex digits in parentheses.
 */
#include <gtest/gtest.h>

#include "reader/PcscResult.h"

using namespace varolan;

// Codes that share a cause share a class. The three reader codes give ReaderLost; removal, reset
// and no card give CardRemoved; a timeout and an untransacted call fall to Other.
TEST(PcscResult, EveryCodeFallsIntoOneClassAndIsNamedWithItsNumber) {
    struct Case {
        LONG code;
        PcscFailure failure;
        // The expected parenthesised hex form of the code, also used as the trace label.
        const char* number;
    } cases[] = {
        {SCARD_S_SUCCESS, PcscFailure::None, "(0x00000000)"},
        {SCARD_E_NO_READERS_AVAILABLE, PcscFailure::ReaderLost, "(0x8010002E)"},
        {SCARD_E_READER_UNAVAILABLE, PcscFailure::ReaderLost, "(0x80100017)"},
        {SCARD_E_UNKNOWN_READER, PcscFailure::ReaderLost, "(0x80100009)"},
        {SCARD_E_NO_SERVICE, PcscFailure::ServiceLost, "(0x8010001D)"},
        {SCARD_E_SERVICE_STOPPED, PcscFailure::ServiceMismatch, "(0x8010001E)"},
        {SCARD_W_SECURITY_VIOLATION, PcscFailure::ServiceRefused, "(0x8010006A)"},
        {SCARD_F_COMM_ERROR, PcscFailure::ServiceLost, "(0x80100013)"},
        {SCARD_W_REMOVED_CARD, PcscFailure::CardRemoved, "(0x80100069)"},
        {SCARD_W_RESET_CARD, PcscFailure::CardRemoved, "(0x80100068)"},
        {SCARD_E_NO_SMARTCARD, PcscFailure::CardRemoved, "(0x8010000C)"},
        {SCARD_E_NOT_TRANSACTED, PcscFailure::Other, "(0x80100016)"},
        {SCARD_E_TIMEOUT, PcscFailure::Other, "(0x8010000A)"},
    };
    for (const Case& c : cases) {
        // Tags any failure below with the code's hex text, so the failing row of the table can be
        // told apart.
        SCOPED_TRACE(c.number);
        EXPECT_EQ(ClassifyPcscResult(c.code), c.failure);
        const std::string name = PcscResultName(c.code);
        // Only containment is checked here, so the number may stand anywhere in the name. For
        // example, SCARD_E_TIMEOUT's name must hold "(0x8010000A)".
        EXPECT_NE(name.find(c.number), std::string::npos) << name;
        // pcsc-lite's own text comes first.
        EXPECT_EQ(name.rfind(pcsc_stringify_error(c.code), 0), 0u) << name;
    }
}
