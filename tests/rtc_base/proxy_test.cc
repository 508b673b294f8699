// Proxies: the proxy socket layers and the fake TLS handshake against scripted peers on
// loopback (request texts and bytes, challenges, replies that split or overflow, owners that
// delete their socket) and against real proxies started by the test (tinyproxy and squid for
// HTTP CONNECT with Basic and Digest, microsocks for SOCKS5, nginx behind them); the proxy
// settings from the environment and Firefox; and the classification of a proxy by its answer
// to a probe. Names resolve through an injected resolver, never by a real lookup.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "http_request_test_util.h"
#include "http_test_server.h"
#include "log_capture.h"
#include "proxy_peers.h"
#include "rtc_base/fetch/async_http_request.h"
#include "rtc_base/net/physical_socket_server.h"
#include "rtc_base/proxy/proxy_detect.h"
#include "rtc_base/proxy/socket_adapters.h"
#include "rtc_base/strings/base64.h"
#include "rtc_base/strings/string_encode.h"
#include "rtc_base/threads/thread.h"

namespace rtc {
namespace {

using testing::Password;
using testing::PumpUntil;
using testing::ReadBytes;
using testing::ReadHttpRequest;
using testing::ScopedProxyEnvironment;
using testing::ScriptedServer;
using testing::SendText;
using testing::SocketOwner;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) {
    text.push_back(static_cast<char>(b));
  }
  return text;
}

class ProxySocketTest : public ::testing::Test {
 protected:
  SocketAddress Proxy(const ScriptedServer& server) const {
    return SocketAddress("127.0.0.1", server.port());
  }
  AsyncSocket* NewSocket() { return ss_.CreateAsyncSocket(AF_INET, SOCK_STREAM); }
  std::unique_ptr<SocketOwner> Https(const ScriptedServer& server, const std::string& user = "",
                                     const std::string& password = "") {
    return std::make_unique<SocketOwner>(
        new AsyncHttpsProxySocket(NewSocket(), "agent", Proxy(server), user, Password(password)));
  }
  std::unique_ptr<SocketOwner> Socks(const ScriptedServer& server, const std::string& user = "",
                                     const std::string& password = "") {
    return std::make_unique<SocketOwner>(
        new AsyncSocksProxySocket(NewSocket(), Proxy(server), user, Password(password)));
  }
  bool Finished(SocketOwner* owner) {
    return PumpUntil([&] { return owner->connected() || owner->closed(); });
  }

  PhysicalSocketServer ss_;
  AutoSocketServerThread thread_{&ss_};
  CapturingSink log_;
};

TEST_F(ProxySocketTest, TunnelBytesSentWithTheAnswerComeFirstAfterConnect) {
  ScriptedServer proxy([&](int fd, int) {
    std::string request;
    if (!ReadHttpRequest(fd, &request)) {
      return;
    }
    proxy.Record(request);
    SendText(fd, "HTTP/1.0 200 Connection established\r\nVia: test\r\n\r\nfirst bytes;");
    testing::Echo(fd);
  });
  ASSERT_TRUE(proxy.Start());
  auto owner = Https(proxy);
  ASSERT_EQ(owner->socket->Connect(SocketAddress("127.0.0.1", 4321)), 0);
  EXPECT_EQ(owner->socket->GetState(), Socket::CS_CONNECTING);
  ASSERT_TRUE(Finished(owner.get()));
  ASSERT_TRUE(PumpUntil([&] { return !owner->received.empty(); }));
  EXPECT_EQ(owner->events.rfind("connect;read;", 0), 0u) << owner->events;
  EXPECT_EQ(owner->received, "first bytes;");
  EXPECT_EQ(owner->socket->GetState(), Socket::CS_CONNECTED);
  EXPECT_EQ(owner->socket->GetRemoteAddress().ToString(), "127.0.0.1:4321");
  ASSERT_TRUE(owner->Send("ping"));
  ASSERT_TRUE(PumpUntil([&] { return owner->received.size() == 16; }));
  EXPECT_EQ(owner->received, "first bytes;ping");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0],
            "CONNECT 127.0.0.1:4321 HTTP/1.0\r\nUser-Agent: agent\r\nHost: 127.0.0.1\r\n"
            "Content-Length: 0\r\nProxy-Connection: Keep-Alive\r\n\r\n");
}

TEST_F(ProxySocketTest, ChallengeOnAClosingConnectionIsAnsweredOnANewOneWithoutOldBytes) {
  ScriptedServer proxy([&](int fd, int index) {
    std::string request;
    if (!ReadHttpRequest(fd, &request)) {
      return;
    }
    proxy.Record(request);
    if (index == 0) {
      // What follows the 407 on this connection must not be read as the next answer.
      SendText(fd,
               "HTTP/1.0 407 Proxy Authentication Required\r\n"
               "Proxy-Authenticate: Basic realm=\"r\"\r\n\r\nHTTP/1.0 200 OK\r\n\r\nstale");
      return;
    }
    SendText(fd, "HTTP/1.0 200 OK\r\n\r\n");
    testing::Echo(fd);
  });
  ASSERT_TRUE(proxy.Start());
  auto owner = Https(proxy, "u", "p");
  owner->socket->Connect(SocketAddress("127.0.0.1", 4321));
  ASSERT_TRUE(Finished(owner.get()));
  EXPECT_EQ(owner->events, "connect;");
  EXPECT_EQ(proxy.accepted(), 2);
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].find("\r\nProxy-Authorization: Basic dTpw\r\n"), std::string::npos)
      << requests[1];
  ASSERT_TRUE(owner->Send("x"));
  ASSERT_TRUE(PumpUntil([&] { return !owner->received.empty(); }));
  EXPECT_EQ(owner->received, "x");
}

TEST_F(ProxySocketTest, FailedHandshakesReportOneNonZeroError) {
  const std::string basic_407 =
      "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=x\r\n"
      "Proxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    std::vector<std::string> replies;
    int error;
  } cases[] = {
      {{"HTTP/1.0 403 Forbidden\r\n\r\n"}, ECONNREFUSED},
      {{"SSH-2.0-OpenSSH\r\n\r\n"}, EPROTO},
      {{"\r\n"}, EPROTO},
      {{basic_407, basic_407}, EACCES},
      {{"HTTP/1.0 407 Denied\r\nProxy-Authenticate: Negotiate\r\n\r\n"}, EACCES},
      {{"HTTP/1.0 407 Denied\r\nProxy-Authenticate: NTLM\r\n\r\n"}, EACCES},
      {{"HTTP/1.0 407 Denied\r\nProxy-Authenticate: Basic realm=x\r\n"
        "Content-Length: 0x10\r\n\r\n"},
       EPROTO},
      {{"HTTP/1.0 200 OK\r\nX-Long: " + std::string(1100, 'a') + "\r\n\r\n"}, EMSGSIZE},
      {{}, ECONNABORTED},
  };
  for (const Case& c : cases) {
    ScriptedServer proxy([&](int fd, int) {
      for (const std::string& reply : c.replies) {
        std::string request;
        if (!ReadHttpRequest(fd, &request) || !SendText(fd, reply)) {
          return;
        }
      }
      std::string request;
      ReadHttpRequest(fd, &request);
    });
    ASSERT_TRUE(proxy.Start());
    auto owner = Https(proxy, "u", "p");
    owner->socket->Connect(SocketAddress("127.0.0.1", 4321));
    ASSERT_TRUE(Finished(owner.get()));
    EXPECT_EQ(owner->events, "close;") << c.error;
    EXPECT_EQ(owner->close_error, c.error);
    EXPECT_EQ(owner->socket->GetError(), c.error);
    EXPECT_EQ(owner->socket->GetState(), Socket::CS_CLOSED);
  }
  // The notice about unsupported methods comes once per process.
  EXPECT_LE(log_.Count("Oops!"), 1);
  EXPECT_EQ(log_.Count("methods: NTLM"), 0);
  EXPECT_TRUE(log_.Contains("Input buffer overflow"));
}

// The SOCKS5 proxy: greeting, then the connect request, recorded as bytes; then `reply`,
// sent one byte at a time, and an echo.
class ScriptedSocks {
 public:
  ScriptedSocks(const std::string& method, const std::string& reply, bool split = true)
      : server_([this, method, reply, split](int fd, int) {
          std::string head, rest;
          if (!ReadBytes(fd, 2, &head) || !ReadBytes(fd, head[1], &rest)) {
            return;
          }
          server_.Record(head + rest);
          SendText(fd, method);
          if (method == Bytes({5, 2})) {
            std::string auth;
            if (!ReadBytes(fd, 2, &head) || !ReadBytes(fd, head[1] + 1, &auth) ||
                !ReadBytes(fd, auth.back(), &rest)) {
              return;
            }
            server_.Record(head + auth + rest);
            SendText(fd, Bytes({1, 0}));
          }
          if (!ReadBytes(fd, 4, &head)) {
            return;
          }
          size_t address_len = head[3] == 1 ? 4 : head[3] == 4 ? 16 : 0;
          if (head[3] == 3) {
            std::string len;
            ReadBytes(fd, 1, &len);
            head += len;
            address_len = static_cast<unsigned char>(len[0]);
          }
          if (!ReadBytes(fd, address_len + 2, &rest)) {
            return;
          }
          server_.Record(head + rest);
          int one = 1;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
          for (size_t i = 0; i < reply.size(); i += split ? 1 : reply.size()) {
            SendText(fd, reply.substr(i, split ? 1 : std::string::npos));
          }
          testing::Echo(fd);
        }) {}

  bool Start() { return server_.Start(); }
  const ScriptedServer& server() const { return server_; }
  std::vector<std::string> messages() { return server_.requests(); }

 private:
  ScriptedServer server_;
};

// Destinations go by their type; replies come byte by byte with every bound address type.
TEST_F(ProxySocketTest, SocksRequestsAndRepliesOfEveryAddressType) {
  const struct {
    SocketAddress dest;
    std::string request;
    std::string reply;
  } cases[] = {
      {SocketAddress("host.test", 443), Bytes({5, 1, 0, 3, 9}) + "host.test" + Bytes({1, 0xbb}),
       Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80})},
      {SocketAddress("10.1.2.3", 8080), Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0x1f, 0x90}),
       Bytes({5, 0, 0, 3, 4}) + "name" + Bytes({0, 80})},
      {SocketAddress("::1", 80),
       Bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
       Bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80})},
  };
  for (const auto& c : cases) {
    ScriptedSocks proxy(Bytes({5, 2}), c.reply + "tunnel");
    ASSERT_TRUE(proxy.Start());
    auto owner = Socks(proxy.server(), "user", "pw");
    owner->socket->Connect(c.dest);
    ASSERT_TRUE(Finished(owner.get()));
    ASSERT_TRUE(PumpUntil([&] { return owner->received.size() >= 6; }));
    EXPECT_EQ(0u, owner->events.rfind("connect;", 0)) << owner->events;
    EXPECT_EQ("tunnel", owner->received);
    EXPECT_EQ(c.dest, owner->socket->GetRemoteAddress());
    auto messages = proxy.messages();
    ASSERT_EQ(3u, messages.size());
    EXPECT_EQ(Bytes({5, 2, 0, 2}), messages[0]);
    EXPECT_EQ(Bytes({1, 4}) + "user" + Bytes({2}) + "pw", messages[1]);
    EXPECT_EQ(c.request, messages[2]) << c.dest.ToString();
  }
  EXPECT_TRUE(log_.Contains("Bound on name:80"));
  EXPECT_TRUE(log_.Contains("Bound on <IPV6>:80"));
}

TEST_F(ProxySocketTest, SocksFailuresReportOneNonZeroError) {
  struct Case {
    std::string method;
    std::string reply;
    int error;
  } cases[] = {
      {Bytes({5, 0xff}), "", EACCES},
      {Bytes({4, 0}), "", EPROTO},
      {Bytes({5, 2}), "", EACCES},
      {Bytes({5, 0}), Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), ECONNREFUSED},
      {Bytes({5, 0}), Bytes({5, 0, 0, 9, 0, 0}), EPROTO},
  };
  for (const Case& c : cases) {
    ScriptedSocks proxy(c.method, c.reply, false);
    ASSERT_TRUE(proxy.Start());
    auto owner = Socks(proxy.server());
    // The owner may delete the socket in its close handler.
    owner->delete_on_close = true;
    owner->socket->Connect(SocketAddress("host.test", 443));
    ASSERT_TRUE(Finished(owner.get()));
    EXPECT_EQ(owner->events, "close;");
    EXPECT_EQ(owner->close_error, c.error);
    EXPECT_EQ(nullptr, owner->socket);
  }
}

std::string Hex(const std::string& text) {
  std::string bytes(text.size() / 3 + 1, '\0');
  bytes.resize(hex_decode_with_delimiter(bytes.data(), bytes.size(), text, ' '));
  return bytes;
}

// The fake TLS handshake against a peer that reads the client hello, answers with `reply` (a
// byte at a time when `split`) and then echoes, or closes when the hello was wrong.
TEST_F(ProxySocketTest, FakeTlsSocketOpensOnTheExactServerHelloOnly) {
  const std::string client_hello =
      Hex("80 46 01 03 01 00 2d 00 00 00 10 01 00 80 03 00 80 07 00 c0 06 00 40 02 00 80 04 00 80 "
          "00 00 04 00 fe ff 00 00 0a 00 fe fe 00 00 09 00 00 64 00 00 62 00 00 03 00 00 06 1f 17 "
          "0c a6 2f 00 78 fc 46 55 2e b1 83 39 f1 ea");
  const std::string server_hello =
      Hex("16 03 01 00 4a 02 00 00 46 03 01 42 85 45 a7 27 a9 5d a0 b3 c5 e7 53 da 48 2b 3f c6 5a "
          "ca 89 c1 58 52 a1 78 3c 5b 17 46 00 85 3f 20 0e d3 06 72 5b 5b 1b 5f 15 ac 13 f9 88 53 "
          "9d 9b e8 3d 7b 0c 30 32 6e 38 4d a2 75 57 41 6c 34 5c 00 04 00");
  ASSERT_EQ(72u, client_hello.size());
  ASSERT_EQ(79u, server_hello.size());
  std::string wrong = server_hello;
  wrong[78] ^= 1;
  const struct {
    std::string reply;
    bool split;
    std::string first;  // Bytes after the hello, which the owner reads first.
    bool opens;
    int error;  // The close signal's, when it does not open.
  } cases[] = {
      {server_hello + "early", false, "early", true, 0},
      {server_hello, true, "", true, 0},
      {wrong + "early", false, "", false, 0},
      {server_hello.substr(0, 78), true, "", false, ECONNABORTED},
  };
  for (const auto& c : cases) {
    ScriptedServer peer([&](int fd, int) {
      std::string hello;
      if (!ReadBytes(fd, client_hello.size(), &hello)) {
        return;
      }
      peer.Record(hello);
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      for (size_t i = 0; i < c.reply.size(); i += c.split ? 1 : c.reply.size()) {
        SendText(fd, c.reply.substr(i, c.split ? 1 : std::string::npos));
      }
      if (c.opens) {
        testing::Echo(fd);
      }
    });
    ASSERT_TRUE(peer.Start());
    SocketOwner owner(new AsyncSSLSocket(NewSocket()));
    ASSERT_EQ(0, owner.socket->Connect(Proxy(peer)));
    EXPECT_EQ(Socket::CS_CONNECTING, owner.socket->GetState());
    ASSERT_TRUE(Finished(&owner)) << c.error;
    EXPECT_EQ(std::vector<std::string>{client_hello}, peer.requests());
    if (!c.opens) {
      EXPECT_EQ("close;", owner.events);
      EXPECT_EQ(c.error, owner.close_error);
      EXPECT_EQ(Socket::CS_CLOSED, owner.socket->GetState());
      // Nothing a refused peer sent reaches the owner, even when it reads after the close.
      char buf[256];
      EXPECT_LE(owner.socket->Recv(buf, sizeof(buf), nullptr), 0) << c.error;
      continue;
    }
    EXPECT_EQ(0u, owner.events.rfind(c.first.empty() ? "connect;" : "connect;read;", 0));
    EXPECT_EQ(c.first, owner.received);
    EXPECT_EQ(Socket::CS_CONNECTED, owner.socket->GetState());
    ASSERT_TRUE(owner.Send("ping"));
    EXPECT_TRUE(PumpUntil([&] { return owner.received == c.first + "ping"; }));
  }
}

class ProxyPeersTest : public ProxySocketTest {
 protected:
  void SetUp() override {
    if (!testing::ProgramAvailable(testing::kTinyProxy) ||
        !testing::ProgramAvailable(testing::kSquid) ||
        !testing::ProgramAvailable(testing::kMicroSocks) || !testing::NginxServer::Available()) {
      GTEST_SKIP() << "nginx or a proxy is not installed";
    }
    ASSERT_TRUE(echo_.Start());
  }

  // Opens a tunnel through the proxy to the echo server and checks that bytes go both ways.
  // Returns the error the tunnel failed with, or 0.
  int Tunnel(const ProxyInfo& proxy) {
    AsyncSocket* inner = NewSocket();
    SocketOwner owner(proxy.type == PROXY_SOCKS5
                          ? static_cast<AsyncSocket*>(new AsyncSocksProxySocket(
                                inner, proxy.address, proxy.username, proxy.password))
                          : new AsyncHttpsProxySocket(inner, "agent", proxy.address, proxy.username,
                                                      proxy.password));
    owner.socket->Connect(SocketAddress("127.0.0.1", echo_.port()));
    EXPECT_TRUE(Finished(&owner));
    if (!owner.connected()) {
      EXPECT_EQ(owner.socket->GetError(), owner.close_error);
      return owner.close_error;
    }
    EXPECT_TRUE(owner.Send("through the tunnel"));
    EXPECT_TRUE(PumpUntil([&] { return owner.received == "through the tunnel"; }));
    return 0;
  }

  ScriptedServer echo_{[](int fd, int) { testing::Echo(fd); }};
};

TEST_F(ProxyPeersTest, RealProxiesTunnelForTheRightCredentialsOnly) {
  using testing::MakeProxy;
  testing::PeerProcess open_tiny, guarded_tiny, strict_tiny, basic_squid, digest_squid, open_socks,
      guarded_socks;
  ASSERT_TRUE(testing::StartTinyProxy(&open_tiny, {echo_.port()}));
  ASSERT_TRUE(testing::StartTinyProxy(&guarded_tiny, {echo_.port()}, "alice", "wonderland"));
  ASSERT_TRUE(testing::StartTinyProxy(&strict_tiny, {443}));
  // Each squid offers one scheme: the first challenge offered is the one answered.
  ASSERT_TRUE(testing::StartSquid(&basic_squid, "alice", "wonderland", "", ""));
  ASSERT_TRUE(testing::StartSquid(&digest_squid, "", "", "bob", "builder"));
  ASSERT_TRUE(testing::StartMicroSocks(&open_socks));
  ASSERT_TRUE(testing::StartMicroSocks(&guarded_socks, "carol", "s3cret"));
  const struct {
    ProxyInfo proxy;
    int error;
  } cases[] = {
      {MakeProxy(PROXY_HTTPS, open_tiny.port()), 0},
      {MakeProxy(PROXY_HTTPS, guarded_tiny.port(), "alice", "wonderland"), 0},
      {MakeProxy(PROXY_HTTPS, guarded_tiny.port(), "alice", "wrong"), EACCES},
      {MakeProxy(PROXY_HTTPS, guarded_tiny.port()), EACCES},
      // A port the proxy does not open tunnels to.
      {MakeProxy(PROXY_HTTPS, strict_tiny.port()), ECONNREFUSED},
      {MakeProxy(PROXY_HTTPS, basic_squid.port(), "alice", "wonderland"), 0},
      {MakeProxy(PROXY_HTTPS, basic_squid.port(), "alice", "wrong"), EACCES},
      {MakeProxy(PROXY_HTTPS, digest_squid.port(), "bob", "builder"), 0},
      {MakeProxy(PROXY_HTTPS, digest_squid.port(), "bob", "wrong"), EACCES},
      {MakeProxy(PROXY_SOCKS5, open_socks.port()), 0},
      {MakeProxy(PROXY_SOCKS5, guarded_socks.port(), "carol", "s3cret"), 0},
      {MakeProxy(PROXY_SOCKS5, guarded_socks.port(), "carol", "wrong"), EACCES},
      {MakeProxy(PROXY_SOCKS5, guarded_socks.port()), EACCES},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error, Tunnel(c.proxy)) << c.proxy.address.ToString() << " " << c.proxy.username;
  }
  EXPECT_TRUE(log_.Contains("Proxy-Authorization: <hidden>"));
  EXPECT_FALSE(log_.Contains("builder"));
  EXPECT_FALSE(log_.Contains(Base64::Encode("alice:wonderland")));

  // Whole requests, as the library's users make them, reach nginx through each kind.
  testing::NginxServer nginx;
  ASSERT_TRUE(nginx.Start());
  testing::PeerProcess tinyproxy;
  ASSERT_TRUE(testing::StartTinyProxy(&tinyproxy, {nginx.port()}, "alice", "wonderland"));
  const std::pair<ProxyInfo, bool> proxies[] = {
      {MakeProxy(PROXY_HTTPS, tinyproxy.port(), "alice", "wonderland"), true},
      {MakeProxy(PROXY_HTTPS, digest_squid.port(), "bob", "builder"), true},
      {MakeProxy(PROXY_SOCKS5, guarded_socks.port(), "carol", "s3cret"), true},
      {MakeProxy(PROXY_HTTPS, digest_squid.port(), "bob", "wrong"), false},
  };
  for (const auto& [proxy, ok] : proxies) {
    testing::Outcome outcome;
    AsyncHttpRequest* request = testing::NewGet(nginx.url("/static/small.txt"), &outcome);
    request->set_proxy(proxy);
    request->Start();
    ASSERT_TRUE(PumpUntil([&] { return outcome.done; }));
    if (!ok) {
      EXPECT_NE(HE_NONE, outcome.error);
    } else {
      EXPECT_EQ(HE_NONE, outcome.error) << proxy.address.ToString();
      EXPECT_EQ("small body\n", outcome.body) << proxy.address.ToString();
    }
  }
}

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

// The variables as curl and the other common tools read them: https_proxy for https URLs,
// http_proxy (HTTP_PROXY outside CGI) for http ones, all_proxy for both; no_proxy items cover
// a name and the names below it, "*" every host, and addresses or networks numeric hosts.
TEST(EnvironmentProxyTest, ProxyVariablesFollowCurlsConventions) {
  const struct {
    std::map<std::string, std::string> env;
    std::string url;
    bool result;
    ProxyType type;
    std::string address;
  } cases[] = {
      {{{"http_proxy", "http://user:secret@proxy.lan:3128/"}},
       "http://a/",
       true,
       PROXY_HTTPS,
       "proxy.lan:3128"},
      {{{"HTTP_PROXY", "proxy:8080"}}, "http://a/", true, PROXY_HTTPS, "proxy:8080"},
      {{{"HTTP_PROXY", "proxy:8080"}, {"REQUEST_METHOD", "GET"}},
       "http://a/",
       false,
       PROXY_NONE,
       ""},
      {{{"http_proxy", "socks5://p:1080"}}, "http://a/", true, PROXY_SOCKS5, "p:1080"},
      {{{"http_proxy", "HTTPS://[::1]:3128"}}, "http://a/", true, PROXY_HTTPS, "[::1]:3128"},
      {{{"https_proxy", "socks5h://[::1]:1080"}}, "https://a/", true, PROXY_SOCKS5, "[::1]:1080"},
      {{{"HTTPS_PROXY", "s:8443"}, {"http_proxy", "h:1"}},
       "https://a/",
       true,
       PROXY_HTTPS,
       "s:8443"},
      {{{"http_proxy", "h:1"}}, "https://a/", false, PROXY_NONE, ""},
      {{{"all_proxy", "socks5://s:1080"}}, "https://a/", true, PROXY_SOCKS5, "s:1080"},
      {{{"ALL_PROXY", "a:1"}, {"http_proxy", "h:1"}}, "http://a/", true, PROXY_HTTPS, "h:1"},
      {{{"ALL_PROXY", "a:1"}}, "http://a/", true, PROXY_HTTPS, "a:1"},
      {{{"http_proxy", "proxy.lan"}}, "http://a/", false, PROXY_NONE, ""},
      {{{"http_proxy", "socks4://p:1080"}}, "http://a/", false, PROXY_NONE, ""},
      {{{"http_proxy", "p:1"}, {"no_proxy", "localhost, example.com"}},
       "http://sub.Example.COM/",
       true,
       PROXY_NONE,
       ""},
      {{{"http_proxy", "p:1"}, {"no_proxy", "example.com"}},
       "http://notexample.com/",
       true,
       PROXY_HTTPS,
       "p:1"},
      {{{"http_proxy", "p:1"}, {"NO_PROXY", ".example.com"}},
       "http://example.com/",
       true,
       PROXY_NONE,
       ""},
      {{{"http_proxy", "p:1"}, {"no_proxy", "*"}}, "http://a/", true, PROXY_NONE, ""},
      {{{"http_proxy", "p:1"}, {"no_proxy", "a*"}}, "http://a/", true, PROXY_HTTPS, "p:1"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}},
       "http://10.1.2.3/",
       true,
       PROXY_NONE,
       ""},
      {{{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}},
       "http://11.1.2.3/",
       true,
       PROXY_HTTPS,
       "p:1"},
      {{{"http_proxy", "p:1"}, {"no_proxy", "::1"}}, "http://[::1]:8080/", true, PROXY_NONE, ""},
      {{{"http_proxy", "p:1"}, {"no_proxy", "fd00::/8"}},
       "http://[fd12::1]/",
       true,
       PROXY_NONE,
       ""},
      {{{"http_proxy", "p:1"}, {"no_proxy", "fd00::/8"}},
       "http://[fe80::1]/",
       true,
       PROXY_HTTPS,
       "p:1"},
      {{}, "http://a/", false, PROXY_NONE, ""},
  };
  for (const auto& c : cases) {
    ScopedProxyEnvironment env(c.env);
    CapturingSink log;
    ProxyInfo proxy;
    const std::string what = c.url + " " + c.address;
    EXPECT_EQ(GetProxySettingsForUrl("agent", c.url.c_str(), &proxy), c.result) << what;
    EXPECT_EQ(proxy.type, c.type) << what;
    if (c.type != PROXY_NONE) {
      EXPECT_EQ(proxy.address.ToString(), c.address) << what;
    }
    EXPECT_FALSE(log.Contains("secret"));
  }
  ScopedProxyEnvironment env({{"http_proxy", "proxy:3128"}, {"no_proxy", "localhost,.lan"}});
  ProxyInfo proxy;
  ASSERT_TRUE(GetProxySettingsForUrl("agent", "http://a.lan/", &proxy));
  EXPECT_EQ(proxy.type, PROXY_NONE);
  EXPECT_EQ(proxy.bypass_list, "localhost,.lan");
}

}  // namespace
}  // namespace rtc
