/*
 * Turns the profile data the agent already gathered into lists of extension IDs and names, and
 * asks the service for its extension rules. SummariseExtensions picks the profile folder by
 * browser kind, then one of the two summarisers parses only the passed data text.
 * FetchBrowserRules posts one form request while a watchdog thread waits beside it, so the request
 * ends near the time-out even when the server keeps sending slowly.
 */
#include "app/diagnosis/BrowserExtensions.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "browsers/BrowserFiles.h"
#include "browsers/FirefoxProfileData.h"
#include "server/HttpClient.h"
#include "server/UrlRules.h"

namespace varolan {

namespace {

using Json = nlohmann::json;

// Parses without exceptions, so text that is not JSON comes back as null and callers need only
// test is_object or is_string.
Json ParsedOrNull(const std::string& text) {
    Json json = Json::parse(text, nullptr, false);
    return json.is_discarded() ? Json() : json;
}

// readable means only that Preferences parsed as an object. Each key of extensions.settings is
// listed as an ID, even when its manifest has no string name. withLocalStorage counts the
// top-level keys of the local-storage object, so {"a":…,"b":…} gives 2.
void SummariseChrome(const BrowserExtensionData& data, ProfileExtensions& summary) {
    const Json prefs = ParsedOrNull(data.chromePrefsData);
    summary.readable = prefs.is_object();
    if (summary.readable && prefs.contains("extensions") && prefs["extensions"].is_object() &&
        prefs["extensions"].contains("settings") && prefs["extensions"]["settings"].is_object()) {
        for (const auto& [id, settings] : prefs["extensions"]["settings"].items()) {
            std::string name;
            if (settings.is_object() && settings.contains("manifest") &&
                settings["manifest"].is_object() && settings["manifest"].contains("name") &&
                settings["manifest"]["name"].is_string()) {
                name = settings["manifest"]["name"].get<std::string>();
            }
            summary.extensions.push_back({id, name});
        }
    }
    const Json storage = ParsedOrNull(data.chromeLocalStorageData);
    if (storage.is_object())
        summary.withLocalStorage = storage.size();
}

// The value of user_pref("extensions.webextensions.uuids", "<JSON text>") as its JSON object.
Json FirefoxAddonUuids(const std::string& prefsText) {
    const std::string name = "\"extensions.webextensions.uuids\"";
    const size_t at = prefsText.find(name);
    if (at == std::string::npos)
        return Json();
    // For user_pref("extensions.webextensions.uuids", "{\"x@y\":\"u1\"}"), the first quote after
    // the name opens the value. The scan steps over each backslash and the character after it, so
    // an escaped quote does not end the value. An unterminated value gives null.
    const size_t open = prefsText.find('"', at + name.size());
    if (open == std::string::npos)
        return Json();
    size_t close = open + 1;
    while (close < prefsText.size() && prefsText[close] != '"')
        close += prefsText[close] == '\\' ? 2 : 1;
    if (close >= prefsText.size())
        return Json();
    // The pref's string literal is also a JSON string.
    const Json literal = ParsedOrNull(prefsText.substr(open, close - open + 1));
    // The first parse turns the quoted literal into the text {"x@y":"u1"}, and the second parses
    // that text into the object whose keys are the add-on IDs.
    return literal.is_string() ? ParsedOrNull(literal.get<std::string>()) : Json();
}

// firefoxPrefsData is a JSON wrapper whose "FireFoxPrefsFile" string holds the prefs.js text. The
// profile counts as readable once that string is there, even without the uuids pref, and each name
// stays empty.
void SummariseFirefox(const BrowserExtensionData& data, ProfileExtensions& summary) {
    const Json wrapped = ParsedOrNull(data.firefoxPrefsData);
    if (!wrapped.is_object() || !wrapped.contains("FireFoxPrefsFile") ||
        !wrapped["FireFoxPrefsFile"].is_string()) {
        return;
    }
    summary.readable = true;
    const Json uuids = FirefoxAddonUuids(wrapped["FireFoxPrefsFile"].get<std::string>());
    if (!uuids.is_object())
        return;
    for (const auto& [id, uuid] : uuids.items())
        summary.extensions.push_back({id, ""});
}

}  // namespace

ProfileExtensions SummariseExtensions(const BrowserIdentity& browser,
                                      const BrowserProfileFolders& folders,
                                      const BrowserExtensionData& data, size_t maxFileBytes) {
    ProfileExtensions summary;
    if (browser.kind == bkChrome) {
        summary.folder = folders.ChromeProfile(browser.flavour, browser.package);
        // For kinds other than Chrome and Firefox the summary stays empty, not found and not
        // readable.
        summary.found = !summary.folder.empty() && IsFolder(summary.folder);
        SummariseChrome(data, summary);
    } else if (browser.kind == bkFirefox) {
        const std::string firefoxFolder = folders.FirefoxFolder(browser.package);
        summary.folder = FirefoxProfileInUse(firefoxFolder, maxFileBytes);
        summary.found = !summary.folder.empty() && IsFolder(summary.folder);
        if (summary.folder.empty())
            summary.folder = firefoxFolder;  // where profiles.ini names none
        SummariseFirefox(data, summary);
    }
    return summary;
}

RulesReply FetchBrowserRules(const std::string& serverURL, const std::string& appId,
                             const std::string& caFile, std::chrono::milliseconds timeout) {
    RulesReply reply;
    HttpClient client;
    if (!caFile.empty())
        client.SetCAFile(caFile);
    HttpRequest request;
    request.post = true;
    request.url = serverURL + "/sc/browsercheck";
    request.formBody = EncodeForm({"SendRegEx=1", "appid=" + appId});
    // A zero or negative time-out becomes 1 ms, so both client time-outs get a positive bound.
    const int ms = static_cast<int>(std::max<long long>(timeout.count(), 1));
    request.connectTimeoutMs = ms;
    request.readTimeoutMs = ms;
    request.maxReplyBytes = 1 << 20;
    // The client's own time-outs bound a silent server, not one that trickles: the whole request
    // ends at the time-out through the client's abort flag.
    std::atomic<bool> abort{false};
    client.SetAbortFlag(&abort);
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The wait returns true as soon as done is set. It returns false only when the whole
        // time-out passed with the request still running, and then abort tells the client to stop.
        if (!wake.wait_for(lock, timeout, [&] { return done; }))
            abort = true;
    });
    const HttpResult result = client.Perform(request);
    {
        // done is set under the mutex before the notify, so the watchdog cannot miss it. It is
        // joined before return because its lambda refers to these locals.
        std::lock_guard lock(mutex);
        done = true;
    }
    wake.notify_one();
    watchdog.join();
    if (!result.ok) {
        reply.error = result.errorMessage.empty() ? "no reply" : result.errorMessage;
        return reply;
    }
    // When the body is not an "OK" answer, ok stays false and rules stay empty.
    std::optional<std::vector<BrowserRule>> rules = ParseBrowserCheckReply(result.body);
    if (!rules) {
        reply.error = "the service did not answer \"OK\"";
        return reply;
    }
    reply.ok = true;
    reply.rules = std::move(*rules);
    return reply;
}

}  // namespace varolan
