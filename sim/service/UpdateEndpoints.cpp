// The update host: the manifest and the installers the tests set (sim/service/UpdateFiles.h).
#include <httplib.h>

#include <memory>

#include "sim/service/Endpoints.h"
#include "sim/service/UpdateFiles.h"

namespace varolan::sim {

namespace {

// Answers 404 with a plain-text body; both endpoints use it when the tests have set nothing for
// the request.
void NotFound(httplib::Response& res) {
    res.status = 404;
    res.set_content("Not found", "text/plain");
}

// Drops any query, then keeps the text after the last '/': "/updates/files/setup.pkg?v=2" gives
// "setup.pkg", and a target without '/' is kept whole.
std::string NameOf(const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

void AddUpdateEndpoints(EndpointTable& table) {
    Endpoint manifest{"GET", "/updates/davezeziza.xml", nullptr};
    manifest.respond = [](const RequestRecord&, ServiceState& state, httplib::Response& res) {
        std::optional<std::string> body = state.Updates().Manifest();
        if (!body)
            return NotFound(res);
        res.set_content(*body, "text/xml");
    };
    table.push_back(manifest);

    Endpoint file{"GET", "/updates/files/[^/]+", nullptr};
    file.respond = [](const RequestRecord& r, ServiceState& state, httplib::Response& res) {
        std::optional<Installer> installer = state.Updates().FindInstaller(NameOf(r.target));
        if (!installer)
            return NotFound(res);
        if (!installer->chunked) {
            res.set_content(installer->bytes, "application/octet-stream");
            return;
        }
        // The provider runs after respond has returned, so it holds its own shared copy of the
        // installer's bytes.
        auto bytes = std::make_shared<std::string>(installer->bytes);
        res.set_chunked_content_provider(
            "application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
                if (offset >= bytes->size()) {
                    sink.done();
                    return true;
                }
                // Each call sends at most 4096 bytes: 10000 bytes go out as 4096, 4096 and 1808,
                // and the next call, at offset 10000, ends the body.
                size_t length = std::min<size_t>(4096, bytes->size() - offset);
                return sink.write(bytes->data() + offset, length);
            });
    };
    table.push_back(file);
}

}  // namespace varolan::sim
