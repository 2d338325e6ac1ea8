// The manifest rules and the version comparison, on the parser alone.
#include <gtest/gtest.h>

#include "update/UpdateManifest.h"
#include "update/UpdateVersion.h"

namespace varolan {
namespace {

// The defaults make a valid offer (positive size, URL, filename, mandatory "false"), so each case
// changes only the attribute it tests.
std::string Offer(const std::string& target, const std::string& version,
                  const std::string& filesize = "2048",
                  const std::string& url = "https://host/f.deb",
                  const std::string& filename = "f.deb", const std::string& mandatory = "false") {
    return "<offer><target mandatory=\"" + mandatory + "\" string=\"" + target +
           "\"/><version string=\"" + version + "\"/><file filesize=\"" + filesize + "\" url=\"" +
           url + "\" filename=\"" + filename + "\"/></offer>";
}

// Wraps the offers in a platform element directly under an "updates" root; another element name
// tests the platform lookup.
std::string Manifest(const std::string& offers, const std::string& element = "Linux") {
    return "<updates><" + element + ">" + offers + "</" + element + "></updates>";
}

// version, url and mandatory are compared only when the outcome is Found.
struct ManifestCase {
    const char* name;
    std::string xml;
    ManifestOutcome outcome;
    std::string version = {};  // offered version when found
    std::string url = {};      // url when found
    bool mandatory = false;
};

TEST(ManifestTest, PicksTheFirstApplicableNewerOffer) {
    const ManifestCase cases[] = {
        {"second offer applies to 4.x",
         Manifest(Offer("5.0.0", "5.1.0", "1", "https://h/5.deb") +
                  Offer("4.0.0", "4.1.0", "1", "https://h/4.deb")),
         ManifestOutcome::Found, "4.1.0", "https://h/4.deb"},
        {"target equal to the running version applies", Manifest(Offer("4.0.20", "4.1.0")),
         ManifestOutcome::Found, "4.1.0", "https://host/f.deb"},
        {"target 4.1.20 does not apply (minor counts)", Manifest(Offer("4.1.20", "5.0.0")),
         ManifestOutcome::Latest},
        {"offered equal version", Manifest(Offer("1.0", "4.0.20")), ManifestOutcome::Latest},
        {"offered lower version", Manifest(Offer("1.0", "4.0.19")), ManifestOutcome::Latest},
        {"patch one higher", Manifest(Offer("1.0", "4.0.21")), ManifestOutcome::Found, "4.0.21",
         "https://host/f.deb"},
        {"one-number version is n.0.0", Manifest(Offer("4", "5")), ManifestOutcome::Found, "5",
         "https://host/f.deb"},
        {"four parts count as x.y.0", Manifest(Offer("1", "4.0.20.1")), ManifestOutcome::Latest},
        {"filesize 0 skipped",
         Manifest(Offer("1", "4.2", "0", "https://h/a") + Offer("1", "4.3", "5", "https://h/b")),
         ManifestOutcome::Found, "4.3", "https://h/b"},
        {"negative filesize skipped", Manifest(Offer("1", "4.2", "-5")), ManifestOutcome::Latest},
        {"empty url skipped",
         Manifest(Offer("1", "4.2", "5", "") + Offer("1", "4.3", "5", "https://h/b")),
         ManifestOutcome::Found, "4.3", "https://h/b"},
        {"empty filename skipped", Manifest(Offer("1", "4.2", "5", "https://h/a", "")),
         ManifestOutcome::Latest},
        {"empty offered version skipped", Manifest(Offer("1", "")), ManifestOutcome::Latest},
        {"offer without target, version or file skipped",
         Manifest("<a><version string=\"9\"/><file filesize=\"1\" url=\"u\" filename=\"f\"/></a>"
                  "<b><target mandatory=\"false\" string=\"1\"/></b>"
                  "<c><target mandatory=\"false\" string=\"1\"/><version string=\"9\"/></c>"),
         ManifestOutcome::Latest},
        {"only a MSWindows element", Manifest(Offer("1", "9.0"), "MSWindows"),
         ManifestOutcome::NoPlatform},
        {"platform element must be a child of the root",
         "<updates><x><Linux>" + Offer("1", "9.0") + "</Linux></x></updates>",
         ManifestOutcome::NoPlatform},
        {"mandatory in any case", Manifest(Offer("1", "9.0", "1", "u", "f", "TRUE")),
         ManifestOutcome::Found, "9.0", "u", true},
        {"other mandatory text is optional", Manifest(Offer("1", "9.0", "1", "u", "f", "yes")),
         ManifestOutcome::Found, "9.0", "u", false},
        {"white space, comments and any root name",
         "  \r\n<anything><!-- c --><Linux><!-- offers -->" + Offer("1", "9.0") +
             "</Linux></anything>\n\t ",
         ManifestOutcome::Found, "9.0", "https://host/f.deb"},
        {"the first platform element counts",
         "<r><Linux>" + Offer("9", "9.1") + "</Linux><Linux>" + Offer("1", "9.2") + "</Linux></r>",
         ManifestOutcome::Latest},
    };
    for (const ManifestCase& c : cases) {
        SCOPED_TRACE(c.name);
        ManifestResult result = ParseUpdateManifest(c.xml, "4.0.20");
        EXPECT_EQ(result.outcome, c.outcome);
        // Offer fields mean something only when an offer was found.
        if (c.outcome == ManifestOutcome::Found) {
            EXPECT_EQ(result.offer.newVersion, c.version);
            EXPECT_EQ(result.offer.url, c.url);
            EXPECT_EQ(result.offer.mandatory, c.mandatory);
        }
    }
}

// The sha256 attribute comes back in lower case and is "" when absent; "True" counts as mandatory.
TEST(ManifestTest, OfferFieldsAndDigest) {
    ManifestResult result = ParseUpdateManifest(
        Manifest("<o><target mandatory=\"True\" string=\"4.0\"/><version string=\"4.2.1\"/>"
                 "<file filesize=\"123456\" url=\"https://u/p.deb\" filename=\"p.deb\" "
                 "sha256=\"ABCDEF01\"/></o>"),
        "4.0.20");
    ASSERT_EQ(result.outcome, ManifestOutcome::Found);
    EXPECT_EQ(result.offer.fileSize, 123456);
    EXPECT_EQ(result.offer.filename, "p.deb");
    EXPECT_EQ(result.offer.sha256, "abcdef01");
    EXPECT_TRUE(result.offer.mandatory);
    EXPECT_EQ(ParseUpdateManifest(Manifest(Offer("1", "9")), "4.0.20").offer.sha256, "");
}

// A broken manifest throws ManifestError, and each case looks for a part of its message. A missing
// attribute fails only on an offer still being read.
TEST(ManifestTest, BrokenManifestsFailTheCheck) {
    struct Case {
        const char* name;
        std::string xml;
        std::string message;  // part of the error's message
    } cases[] = {
        {"not well-formed", "<updates><Linux></updates>", "at offset"},
        {"empty reply", "   ", "No document element"},
        {"missing filesize",
         Manifest("<o><target mandatory=\"false\" string=\"1\"/><version string=\"9\"/>"
                  "<file url=\"u\" filename=\"f\"/></o>"),
         "Missing attribute \"filesize\" of element \"file\""},
        {"missing target string",
         Manifest("<o><target mandatory=\"false\"/><version string=\"9\"/></o>"),
         "Missing attribute \"string\" of element \"target\""},
        {"missing mandatory", Manifest("<o><target string=\"1\"/></o>"), "\"mandatory\""},
        {"missing version string",
         Manifest("<o><target mandatory=\"false\" string=\"1\"/><version/></o>"),
         "\"string\" of element \"version\""},
        {"filesize not an integer", Manifest(Offer("1", "9", "12abc")),
         "'12abc' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ParseUpdateManifest(c.xml, "4.0.20");
            ADD_FAILURE() << "no error";
        } catch (const ManifestError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // An offer skipped before it reaches a missing attribute does not fail the check.
    EXPECT_EQ(ParseUpdateManifest(Manifest("<o><version/><file/></o>"), "4.0.20").outcome,
              ManifestOutcome::Latest);
}

TEST(ManifestTest, VersionParsingAndComparison) {
    struct Case {
        const char* text;
        long long major, minor, patch;
    } cases[] = {
        {"4.0.20", 4, 0, 20},
        {"5", 5, 0, 0},
        {"4.1", 4, 1, 0},
        {"4.0.20.1", 4, 0, 0},
        {"a.b.c", 0, 0, 0},
        {"", 0, 0, 0},
        {"4..7", 4, 0, 7},
        {" 4.1.2", 0, 1, 2},
        {"+3.-1.x", 3, -1, 0},
        {"4.0.", 4, 0, 0},
        {"99999999999999999999.1", 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VersionNumber v = ParseVersion(c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.patch, c.patch);
    }
    // The comparison is by number, part by part: 20 is above 3, "4" equals 4.0.0, and "4.0.x"
    // equals 4.0.0 because x reads 0.
    EXPECT_LT(CompareVersions("4.0.20", "4.1.0"), 0);
    EXPECT_GT(CompareVersions("4.0.20", "4.0.3"), 0);  // numeric, not text
    EXPECT_EQ(CompareVersions("4", "4.0.0"), 0);
    EXPECT_EQ(CompareVersions("4.0.x", "4.0.0"), 0);
    EXPECT_GT(CompareVersions("5.0.0", "4.99.99"), 0);
}

}  // namespace
}  // namespace varolan
