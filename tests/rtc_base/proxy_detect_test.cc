#include "rtc_base/proxy_detect.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "log_capture.h"
#include "proxy_peers.h"
#include "rtc_base/temp_dir.h"

namespace rtc {
namespace {

using testing::ScopedProxyEnvironment;
using vy_test::TempDir;

TEST(ParseProxyTest, BestItemWinsAndBadItemsAreSkippedWithAWarning) {
  struct Case {
    std::string text;
    bool result;
    ProxyType type;
    std::string address;
    std::string warning;
  } cases[] = {
      {"https=proxy1:8080 socks=proxy2:1080", true, PROXY_SOCKS5, "proxy2:1080", ""},
      {"proxy1:8080", true, PROXY_UNKNOWN, "proxy1:8080", ""},
      {"proxy1", false, PROXY_NONE, "", "Proxy address without port [proxy1]"},
      {"ftp=proxy1:21", true, PROXY_UNKNOWN, "proxy1:21",
       "Proxy address with unknown protocol [ftp]"},
      {"proxy1:0x1F90", true, PROXY_UNKNOWN, "proxy1:8080", ""},
      {"p:70000", false, PROXY_NONE, "", "Proxy address with invalid port [p:70000]"},
      {"p:-1", false, PROXY_NONE, "", "Proxy address with invalid port [p:-1]"},
      {"p:80x", false, PROXY_NONE, "", "Proxy address with invalid port [p:80x]"},
      {"other:1;\tHTTPS=[::1]:3128", true, PROXY_HTTPS, "[::1]:3128", ""},
      {std::string(1100, 'h') + ":80 ok:1", true, PROXY_UNKNOWN, "ok:1",
       "Proxy address too long [hhh"},
  };
  for (const Case& c : cases) {
    CapturingSink log;
    ProxyInfo proxy;
    EXPECT_EQ(ParseProxy(c.text, &proxy), c.result) << c.text;
    EXPECT_EQ(proxy.type, c.type) << c.text;
    if (c.result) {
      EXPECT_EQ(proxy.address.ToString(), c.address) << c.text;
    }
    if (!c.warning.empty()) {
      EXPECT_TRUE(log.Contains(c.warning)) << c.text;
    }
  }
}

TEST(ProxyListMatchTest, BypassItemsMatchHostsNetworksSuffixesAndPorts) {
  const std::string long_item = "*" + std::string(299, 'x');
  struct Case {
    std::string url;
    std::string list;
    bool match;
  } cases[] = {
      {"http://10.1.2.3/", "10.0.0.0/8", true},
      {"http://host/", "10.0.0.0/8", false},
      {"http://11.1.2.3/", "10.0.0.0/8", false},
      {"http://10.0.0.44/", "10.0.0.300", false},
      {"http://1.2.3.4/", "0.0.0.0/0", true},
      {"http://[::1]/", "0.0.0.0/0", false},
      {"http://10.1.2.3/", "10.1.2.0/99", false},
      {"http://a.lan/", ".lan", true},
      {"http://lan/", ".lan", false},
      {"http://localhost:80/", "localhost:80", true},
      {"http://localhost:8080/", "localhost:80", false},
      {"http://localhost:80/", "localhost:80x", false},
      {"http://WWW.Example.com/", "*.example.com", true},
      {"http://example.org/", "foo, ,  *.lan , example.org ", true},
      {"http://" + std::string(299, 'x') + "/", long_item, false},
      {"http://" + std::string(299, 'x') + "/", "*", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProxyListMatch(Url<char>(c.url), c.list, ','), c.match)
        << c.url.substr(0, 40) << " against " << c.list.substr(0, 40);
  }
}

TEST(EnvironmentProxyTest, HttpProxyVariableBecomesAnHttpsProxyUnlessBypassed) {
  struct Case {
    std::map<std::string, std::string> env;
    bool result;
    ProxyType type;
    std::string address;
  } cases[] = {
      {{{"http_proxy", "http://user:secret@proxy.lan:3128/"}}, true, PROXY_HTTPS,
       "proxy.lan:3128"},
      {{{"HTTP_PROXY", "proxy:8080"}}, true, PROXY_HTTPS, "proxy:8080"},
      {{{"HTTP_PROXY", "proxy:8080"}, {"REQUEST_METHOD", "GET"}}, false, PROXY_NONE, ""},
      {{{"http_proxy", "socks5://p:1080"}}, false, PROXY_NONE, ""},
      {{{"http_proxy", "proxy.lan"}}, false, PROXY_NONE, ""},
      {{{"http_proxy", "HTTPS://[::1]:3128"}}, true, PROXY_HTTPS, "[::1]:3128"},
      {{{"http_proxy", "proxy:3128"}, {"no_proxy", "localhost,.lan"}}, true, PROXY_NONE, ""},
      {{}, false, PROXY_NONE, ""},
  };
  for (const Case& c : cases) {
    ScopedProxyEnvironment env(c.env);
    CapturingSink log;
    ProxyInfo proxy;
    EXPECT_EQ(GetProxySettingsForUrl("agent", "http://a.lan/", &proxy), c.result)
        << c.address;
    EXPECT_EQ(proxy.type, c.type) << c.address;
    if (c.type != PROXY_NONE) {
      EXPECT_EQ(proxy.address.ToString(), c.address);
    }
    EXPECT_FALSE(log.Contains("secret"));
  }
  ScopedProxyEnvironment env({{"http_proxy", "proxy:3128"}, {"no_proxy", "localhost,.lan"}});
  ProxyInfo proxy;
  ASSERT_TRUE(GetProxySettingsForUrl("agent", "http://a.lan/", &proxy));
  EXPECT_EQ(proxy.bypass_list, "localhost,.lan");
}

class FirefoxProfileTest : public ::testing::Test {
 protected:
  FirefoxProfileTest() : env_({{"HOME", home_.path()}}) {
    mkdir((home_.path() + "/.mozilla").c_str(), 0755);
    mkdir(root().c_str(), 0755);
  }

  std::string root() const { return home_.path() + "/.mozilla/firefox/"; }
  void WriteIni(const std::string& text) { std::ofstream(root() + "profiles.ini") << text; }
  // Makes the default profile "p" with these preferences.
  void WritePrefs(const std::string& prefs) {
    WriteIni("[Profile0]\nName=default\nIsRelative=1\nPath=p\n");
    mkdir((root() + "p").c_str(), 0755);
    std::ofstream(root() + "p/prefs.js") << prefs;
  }

  TempDir home_;
  ScopedProxyEnvironment env_;
  CapturingSink log_;
};

TEST_F(FirefoxProfileTest, ManualSettingsChooseSocksThenSslThenHttp) {
  const std::string head =
      "// Mozilla User Preferences\n"
      "# a comment\n/* block\n * comment\n */\n"
      "user_pref(\"network.proxy.type\", 1);\n"
      "user_pref(\"network.proxy.http\", \"web.lan\");\n"
      "user_pref(\"network.proxy.http_port\", 3128);\n";
  struct Case {
    std::string extra;
    ProxyType type;
    std::string address;
  } cases[] = {
      {"", PROXY_HTTPS, "web.lan:3128"},
      {"user_pref(\"network.proxy.ssl\", \"tls.lan\");\n"
       "user_pref(\"network.proxy.ssl_port\", 443);\n",
       PROXY_HTTPS, "tls.lan:443"},
      {"user_pref(\"network.proxy.socks\", \"socks.lan\");\n"
       "user_pref(\"network.proxy.socks_port\", 1080);\n"
       "user_pref(\"network.proxy.ssl\", \"tls.lan\");\n",
       PROXY_SOCKS5, "socks.lan:1080"},
      {"user_pref(\"network.proxy.share_proxy_settings\", true);\n"
       "user_pref(\"network.proxy.socks\", \"socks.lan\");\n",
       PROXY_UNKNOWN, "web.lan:3128"},
      {"user_pref(\"network.proxy.no_proxies_on\", \"*.example.com\");\n", PROXY_NONE, ""},
  };
  for (const Case& c : cases) {
    WritePrefs(head + c.extra);
    ProxyInfo proxy;
    EXPECT_TRUE(GetProxySettingsForUrl("Mozilla/5.0 Firefox/115.0", "http://www.example.com/",
                                       &proxy))
        << c.extra;
    EXPECT_EQ(proxy.type, c.type) << c.extra;
    if (c.type != PROXY_NONE) {
      EXPECT_EQ(proxy.address.ToString(), c.address) << c.extra;
      EXPECT_EQ(proxy.bypass_list, "localhost, 127.0.0.1");
    }
  }
  EXPECT_TRUE(log_.Contains("Unparsed pref [// Mozilla User Preferences]"));
}

TEST(ProxyInfoTest, CopiesOwnTheirPasswordAfterTheSourceDies) {
  auto source = std::make_unique<ProxyInfo>();
  source->password = CryptString(InsecureCryptStringImpl("a longer secret than a short string"));
  ProxyInfo copied(*source);
  ProxyInfo assigned;
  assigned = *source;
  ProxyInfo moved_from(*source);
  ProxyInfo moved(std::move(moved_from));
  source.reset();
  for (const ProxyInfo* info : {&copied, &assigned, &moved}) {
    std::vector<char> buf(info->password.GetLength() + 2, '#');
    info->password.CopyTo(buf.data(), true);
    EXPECT_EQ(std::string("a longer secret than a short string\0#", 37),
              std::string(buf.data(), buf.size()));
  }
  EXPECT_EQ(0u, moved_from.password.GetLength());
}

}  // namespace
}  // namespace rtc
