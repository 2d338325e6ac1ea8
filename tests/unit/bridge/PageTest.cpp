// Placeholder filling of the status page and the status text: each value escaped for its
// place, and filled once (a value that looks like a placeholder stays as it is).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/BridgePage.h"

namespace varolan::test {
namespace {

// One case: `page` picks `BuildStatusPage` or `FillStatusText`, `sid` is the only value that
// changes per row, and `expected` is the whole output.
struct PageRow {
    const char* name;
    bool page;  // BuildStatusPage, else FillStatusText
    std::string text;
    std::string sid;
    std::string expected;
};

const PageValues kValues{"https://service.example/app", "http://images.example/imgs", ""};

// In the page row, the SID comes out HTML-escaped in markup (`'` becomes `&#39;`) and URL-encoded
// in script (`%` becomes `%25`). Its `%IMAGES_URL%` is not filled again, while the page's own
// trailing `%IMAGES_URL%` is.
TEST(PageTest, PlaceholdersAreFilledOnceAndEscapedForTheirPlace) {
    const std::vector<PageRow> rows = {
        {"status: a SID naming a placeholder stays as sent", false, "%CSS_URL% %SID%",
         "%SERVER_URL%",
         "https://service.example/app/../include.php?filetype=css&tamberlo=1&SID=%SERVER_URL% "
         "%SERVER_URL%"},
        {"status: a SID naming itself", false, "<b>%SID%</b>", "%SID%<i>", "<b>%SID%&lt;i&gt;</b>"},
        {"status: neighbouring placeholders", false, "%READY%%NOT_CONNECTED%", "",
         "Connected.Not Connected."},
        {"status: a stray percent before a placeholder", false, "100%%READY% 5%", "",
         "100%Connected. 5%"},
        {"status: the service's markup kept", false, "<i>%CARD_SESSION_TERMINATED%</i>*", "",
         "<i>Card session terminated.</i>*"},
        {"page: a SID naming a placeholder, in markup and script", true,
         "<a href=\"%CSS_URL%\">%SID%</a><script>x='%SID%';y='%SERVER_URL%';</script>%IMAGES_URL%",
         "%IMAGES_URL%'",
         "<a href=\"https://service.example/app/../include.php?filetype=css&amp;tamberlo=1&amp;"
         "SID=%IMAGES_URL%&#39;\">%IMAGES_URL%&#39;</a><script>x='%25IMAGES_URL%25%27';"
         "y='https://service.example/app';</script>http://images.example/imgs"},
        {"page: the title placeholder only in the page", true,
         "<title>%VAROLANCARD_MANAGER%</title>", "", "<title>VarolanCard Manager</title>"},
        {"status: no title placeholder", false, "%VAROLANCARD_MANAGER%", "",
         "%VAROLANCARD_MANAGER%"},
    };
    // `EXPECT_EQ` rather than `ASSERT` lets a failing row leave the later rows still checked.
    for (const PageRow& row : rows) {
        // All rows share one test, so the trace puts the row's name on each failure.
        SCOPED_TRACE(row.name);
        // Each row starts from the shared values, so one row's SID never reaches the next.
        PageValues values = kValues;
        values.sid = row.sid;
        EXPECT_EQ(row.page ? BuildStatusPage(row.text, values) : FillStatusText(row.text, values),
                  row.expected);
    }
}

}  // namespace
}  // namespace varolan::test
