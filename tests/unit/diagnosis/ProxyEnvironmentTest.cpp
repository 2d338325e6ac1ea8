// The proxy a diagnosis names for a server address: chosen from the environment as libcurl
// chooses, shown with user and password masked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "app/diagnosis/ProxyEnvironment.h"

namespace varolan::test {
namespace {

const char* const kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Every proxy variable as the case gives it, the old values put back afterwards.
class Environment {
  public:
    explicit Environment(const std::map<std::string, std::string>& values) {
        for (const char* name : kVariables) {
            const char* old = std::getenv(name);
            FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            auto it = values.find(name);
            if (it != values.end())
                ::setenv(name, it->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    ~Environment() {
        for (const auto& [name, value] : FSaved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> FSaved;
};

TEST(ProxyEnvironment, ChoosesAsLibcurlDoes) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string url, variable, shown;
    } cases[] = {
        {{}, "https://svc.example.com/lbs", "", "none"},
        {{{"https_proxy", "http://p:3128"}},
         "https://svc.example.com/lbs",
         "https_proxy",
         "http://p:3128/"},
        {{{"HTTPS_PROXY", "p:3128"}},
         "https://svc.example.com/lbs",
         "HTTPS_PROXY",
         "http://p:3128/"},
        // The lower-case name wins over the upper-case one.
        {{{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}},
         "https://svc.example.com",
         "https_proxy",
         "http://low:1/"},
        // http_proxy has no upper-case form.
        {{{"HTTP_PROXY", "http://p:3128"}}, "http://svc.example.com/lbs", "", "none"},
        {{{"http_proxy", "http://p:3128"}},
         "http://svc.example.com/lbs",
         "http_proxy",
         "http://p:3128/"},
        {{{"http_proxy", "http://p:3128"}}, "https://svc.example.com/lbs", "", "none"},
        {{{"ALL_PROXY", "socks5://s:1080"}},
         "https://svc.example.com",
         "ALL_PROXY",
         "socks5://s:1080/"},
        {{{"https_proxy", "http://u:secret@p:3128"}},
         "https://svc.example.com",
         "https_proxy",
         "http://***:***@p:3128/"},
        // no_proxy: names and the domains below them, addresses and networks, or everything.
        {{{"https_proxy", "http://p:1"}, {"no_proxy", "example.com"}},
         "https://svc.example.com",
         "",
         "none"},
        {{{"https_proxy", "http://p:1"}, {"no_proxy", ".example.com"}},
         "https://example.com",
         "",
         "none"},
        {{{"https_proxy", "http://p:1"}, {"no_proxy", "ample.com"}},
         "https://svc.example.com",
         "https_proxy",
         "http://p:1/"},
        {{{"https_proxy", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8, localhost"}},
         "https://10.2.3.4:8443",
         "",
         "none"},
        {{{"https_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}},
         "https://11.2.3.4",
         "https_proxy",
         "http://p:1/"},
        {{{"https_proxy", "http://p:1"}, {"no_proxy", "*"}}, "https://anything.net", "", "none"},
    };
    for (const Case& c : cases) {
        Environment environment(c.env);
        ProxySetting proxy = ProxyForUrl(c.url);
        SCOPED_TRACE(c.url + " " + ::testing::PrintToString(c.env));
        EXPECT_EQ(proxy.variable, c.variable);
        EXPECT_EQ(proxy.shown, c.shown);
        EXPECT_EQ(proxy.InUse(), !c.variable.empty());
    }
}

TEST(ProxyEnvironment, CredentialsAreMaskedAndScrubbed) {
    EXPECT_EQ(MaskedAddress("https://admin:hunter22@svc.example.com/lbs"),
              "https://***:***@svc.example.com/lbs");
    EXPECT_EQ(MaskedAddress("https://svc.example.com/lbs"), "https://svc.example.com/lbs");
    // What curl cannot read is not shown at all: it might hold a password.
    EXPECT_EQ(MaskedAddress("http://us er:pa ss@host:99999"), "(an address that cannot be read)");

    Environment environment(
        std::map<std::string, std::string>{{"https_proxy", "http://proxyuser:hunter22@p:3128"}});
    ProxySetting proxy = ProxyForUrl("https://svc.example.com");
    EXPECT_EQ(ScrubCredentials("login proxyuser with hunter22 failed", proxy),
              "login *** with *** failed");
}

}  // namespace
}  // namespace varolan::test
