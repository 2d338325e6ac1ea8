/*
 * Looks up request parameters by name, ignoring case, and builds the four reply forms the handler
 * answers with. Each reply starts from BridgeReply's defaults (status 200, no headers) and sets
 * only the fields that differ.
 */
#include "bridge/BridgeMessage.h"

#include <strings.h>

namespace varolan {

namespace {

// The sizes are compared first, so strncasecmp compares whole names: "sid" never matches "sidx".
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string BridgeRequest::Param(const std::string& name) const {
    for (const auto& [key, value] : params) {
        if (SameName(key, name))
            return value;
    }
    return {};
}

bool BridgeRequest::HasParam(const std::string& name) const {
    for (const auto& entry : params) {
        if (SameName(entry.first, name))
            return true;
    }
    return false;
}

const std::string& TransparentGif() {
    // Built once on the first call. The explicit length keeps the embedded zero bytes, where
    // construction from a plain char pointer would stop at the first one.
    static const std::string bytes(
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF\x21\xF9\x04\x01\x00\x00\x00"
        "\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
        43);
    return bytes;
}

BridgeReply YesReply() {
    BridgeReply reply;
    reply.cacheControl = "no-cache";
    reply.contentType = "image/gif";
    reply.body = TransparentGif();
    return reply;
}

BridgeReply NoReply() {
    BridgeReply reply;
    reply.status = 403;
    return reply;
}

BridgeReply TextReply(const std::string& text, bool noCache) {
    BridgeReply reply;
    reply.contentType = kTextContentType;
    if (noCache)
        reply.cacheControl = "no-cache";
    reply.body = text;
    return reply;
}

BridgeReply NothingReply() {
    return BridgeReply{};
}

}  // namespace varolan
