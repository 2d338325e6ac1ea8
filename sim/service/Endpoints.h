#pragma once
// The simulator's endpoint table. Each endpoint family lives in its own file and adds its
// entries here; ServiceSim serves every entry on both listeners under any base path (so
// "https://127.0.0.1:p/lbs/sc/cardinfo" and "http://127.0.0.1:q/other/sc/cardinfo" both work),
// with the fault switches and scripted replies applied before the handler runs.
#include <functional>
#include <string>
#include <vector>

#include "sim/service/ServiceState.h"

namespace httplib {
struct Response;
}

namespace varolan::sim {

struct Endpoint {
    std::string method;  // "GET" or "POST"
    std::string path;    // the endpoint path, e.g. "/sc/cardinfo"
    std::function<std::string(const RequestRecord&, ServiceState&)> handler;  // reply body
    // Instead of handler: sets the whole response (status, headers, streamed body).
    std::function<void(const RequestRecord&, ServiceState&, httplib::Response&)> respond = {};
};

using EndpointTable = std::vector<Endpoint>;

// "/sc/failoverlist", "/sc/raiseerror".
void AddFailOverEndpoints(EndpointTable& table);
// "/sc/startsession", "/sc/cardinfo", "/sc/checksession", "/sc/uploadfat", "/sc/diag/".
void AddSessionEndpoints(EndpointTable& table);

// "/sc/keyindex", "/sc/fullauth", "/sc/setuserzone", "/sc/decryptstring", "/sc/encryptstring",
// "/sc/authinfo", and the external servers' "/scStartSession" and "/cauCardAuth".
void AddCardEndpoints(EndpointTable& table);

// "/sc/browsercheck".
void AddBrowserCheckEndpoints(EndpointTable& table);

// "/updates/davezeziza.xml" and "/updates/files/<name>" (UpdateFiles.h).
void AddUpdateEndpoints(EndpointTable& table);

// "/index/": the service's web application page (WebAppPage.h).
void AddWebAppEndpoints(EndpointTable& table);

// Every family above.
EndpointTable AllEndpoints();

// Splits "a=1&b=2" into decoded pairs in order ("+" is a space).
std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& text);

}  // namespace varolan::sim
