/*
 * Turns the update host's reply into one decision. The reply is trimmed and parsed as XML, and the
 * named platform element under the root is looked up. Its element children are then scanned in
 * document order until one applies to the running version, offers a higher one and names a usable
 * file. Lower, Required and IntegerValue normalise flags and digests, demand attributes and read
 * sizes. A missing attribute or a bad size throws ManifestError out of the whole scan instead of
 * skipping that offer.
 */
#include "update/UpdateManifest.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>

#include "common/TrimSpace.h"
#include "update/UpdateVersion.h"

namespace varolan {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        // Only ASCII letters are lowered; bytes 0x80 and above are kept as they are.
        return static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    });
    return text;
}

// An attribute every offer that reaches it must carry.
std::string Required(const pugi::xml_node& element, const char* name) {
    pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute) {
        throw ManifestError(std::string("Missing attribute \"") + name + "\" of element \"" +
                            element.name() + "\"");
    }
    return attribute.value();
}

// An optional leading '+' is skipped, because from_chars does not accept it. Every remaining
// character must then belong to one value that fits a long long, so "12 " or "" throws.
long long IntegerValue(const std::string& text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;
    long long value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (first == last || error != std::errc() || end != last)
        throw ManifestError("'" + text + "' is not a valid integer value");
    return value;
}

}  // namespace

ManifestResult ParseUpdateManifest(const std::string& reply, const std::string& runningVersion,
                                   const std::string& platformElement) {
    const std::string text = TrimAsciiSpace(reply);
    pugi::xml_document document;
    // The default options expand only the predefined entities: no DTD, no external entity.
    pugi::xml_parse_result parsed =
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed) {
        throw ManifestError(std::string(parsed.description()) + " at offset " +
                            std::to_string(parsed.offset));
    }
    ManifestResult result;
    // Only the first child of that name under the root is read, and the root's own name is never
    // checked.
    pugi::xml_node platform = document.document_element().child(platformElement.c_str());
    if (!platform) {
        result.outcome = ManifestOutcome::NoPlatform;
        return result;
    }
    const VersionNumber running = ParseVersion(runningVersion);
    for (pugi::xml_node offer : platform.children()) {
        if (offer.type() != pugi::node_element)
            continue;
        pugi::xml_node target = offer.child("target");
        if (!target)
            continue;
        // The flag is read case-insensitively, so "TRUE" counts as true and any other text as
        // false. The attribute itself must still exist, or the scan throws.
        const bool mandatory = Lower(Required(target, "mandatory")) == "true";
        // A target above the running version does not apply. For example, running 4.1.0 against
        // target "4.2" compares -1 and the offer is skipped, while a target equal to the running
        // version applies.
        if (CompareVersions(running, ParseVersion(Required(target, "string"))) < 0)
            continue;
        pugi::xml_node version = offer.child("version");
        if (!version)
            continue;
        const std::string offered = Required(version, "string");
        // The offered version must be strictly higher: running 4.1.0 with offered "4.1" compares 0
        // and is skipped.
        if (offered.empty() || CompareVersions(ParseVersion(offered), running) <= 0)
            continue;
        pugi::xml_node file = offer.child("file");
        if (!file)
            continue;
        // The size is read before url and filename, so a malformed size throws even when the url
        // is empty.
        const long long fileSize = IntegerValue(Required(file, "filesize"));
        const std::string url = Required(file, "url");
        const std::string filename = Required(file, "filename");
        if (url.empty() || filename.empty() || fileSize <= 0)
            continue;
        result.outcome = ManifestOutcome::Found;
        result.offer = {url,     filename,  fileSize,
                        offered, mandatory, Lower(file.attribute("sha256").value())};
        return result;
    }
    // Latest also covers a platform element with no element child that passes every check.
    result.outcome = ManifestOutcome::Latest;
    return result;
}

}  // namespace varolan
