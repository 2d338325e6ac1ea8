// libFuzzer target: the server's card session and card info replies and the field rules they
// are read by. Nothing may crash and nothing but ConvertError (a bad time field) may be thrown;
// a session that is read keeps its fields as sent, and a day count written by the agent reads
// back as the same number.
//
// Build and run: scripts/fuzz replies [seconds]
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "common/ByteConv.h"
#include "runtime/RuntimeState.h"
#include "server/ReplyRules.h"
#include "server/TCardInfo.h"
#include "server/TCardSession.h"

using namespace varolan;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);

    try {
        if (auto session = ParseCardSession(reply, 45000.5)) {
            const auto fields = SplitFields(kFieldSeparator, reply);
            FUZZ_REQUIRE(fields.size() >= 4);
            FUZZ_REQUIRE(session->sessionID == fields[0] && session->serverName == fields[3]);
            FUZZ_REQUIRE(session->baseTime == 45000.5);
        }
    } catch (const ConvertError&) {
        // a time field that is no number: reported to the caller by design
    }

    if (auto info = ParseCardInfo(reply)) {
        const auto fields = SplitFields(kFieldSeparator, reply);
        FUZZ_REQUIRE(fields.size() >= 14);
        FUZZ_REQUIRE(info->status == fields[0] && info->terminationMessage == fields[13]);
        for (int type : info->uploadFileTypes)
            FUZZ_REQUIRE(type >= 0);
    }

    (void)SessionBool(reply);
    (void)InfoBool(reply);
    try {
        const TDateTime value = ReadDayCount(reply);
        if (std::isfinite(value)) {
            const TDateTime again = ReadDayCount(FormatDayCount(value));
            FUZZ_REQUIRE(std::fabs(again - value) <= std::fabs(value) * 1e-14);
        }
    } catch (const ConvertError&) {
    }
    if (size == sizeof(double)) {
        // Any date-time the agent writes: 15 significant digits of a value near the largest
        // double round beyond it and are not read back, but no day count comes near that.
        double value;
        std::memcpy(&value, data, sizeof value);
        if (std::isfinite(value) && std::fabs(value) < 1e300) {
            const TDateTime again = ReadDayCount(FormatDayCount(value));
            FUZZ_REQUIRE(std::fabs(again - value) <= std::fabs(value) * 1e-14);
        }
    }
    Runtime().messageQueue.Clear();  // the posted errors would pile up over the run
    return 0;
}
