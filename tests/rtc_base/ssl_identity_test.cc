#include "rtc_base/ssl_identity.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "log_capture.h"
#include "openssl_cli.h"
#include "rtc_base/base64.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/openssl_identity.h"
#include "rtc_base/openssl_key_pair.h"
#include "rtc_base/ssl_fingerprint.h"

namespace rtc {
namespace {

using testing::RunCommand;

// Seconds since the epoch of an openssl "notAfter=Mar  3 12:00:00 2026 GMT" line.
int64_t CliDate(const std::string& line) {
  struct tm tm = {};
  const char* value = strchr(line.c_str(), '=');
  if (value == nullptr || strptime(value + 1, "%b %d %H:%M:%S %Y GMT", &tm) == nullptr) {
    return -1;
  }
  return timegm(&tm);
}

std::string Field(const std::string& text, const std::string& name) {
  size_t pos = text.find(name);
  if (pos == std::string::npos) return "";
  size_t end = text.find('\n', pos);
  return text.substr(pos, end - pos);
}

// Identities and certificates shared by the tests: key generation, RSA above all, is slow.
class SSLIdentityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ecdsa_ = SSLIdentity::Generate("ecdsa-id", KT_ECDSA).release();
    rsa_ = SSLIdentity::Generate("rsa-id", KT_RSA).release();
    ca_ = new testing::TestCa;
    if (!ca_->Init() || !ca_->Issue({"leaf", {"DNS:leaf.test"}})) {
      delete ca_;
      ca_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete ecdsa_;
    delete rsa_;
    delete ca_;
  }
  void SetUp() override {
    ASSERT_TRUE(ecdsa_);
    ASSERT_TRUE(rsa_);
    ASSERT_TRUE(ca_);
  }

  // `openssl x509 <options>` on a certificate file in the CA's directory.
  static std::string X509Cli(const std::string& file, const std::string& options) {
    std::string out;
    EXPECT_EQ(0, RunCommand(ca_->dir().path(), "openssl x509 -in " + file + " " + options, &out));
    return out;
  }

  static SSLIdentity* ecdsa_;
  static SSLIdentity* rsa_;
  static testing::TestCa* ca_;
};

SSLIdentity* SSLIdentityTest::ecdsa_ = nullptr;
SSLIdentity* SSLIdentityTest::rsa_ = nullptr;
testing::TestCa* SSLIdentityTest::ca_ = nullptr;

TEST(KeyParamsTest, ValidityBoundaries) {
  struct {
    int mod_size;
    int exponent;
    bool valid;
  } cases[] = {{1024, 65537, true},  {8192, 65537, true},  {1023, 65537, false},
               {8193, 65537, false}, {2048, 2048, false},  {2048, 2049, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.valid, KeyParams::RSA(c.mod_size, c.exponent).IsValid())
        << c.mod_size << "/" << c.exponent;
  }
  EXPECT_TRUE(KeyParams::ECDSA(EC_NIST_P256).IsValid());
  EXPECT_FALSE(KeyParams::ECDSA(EC_LAST).IsValid());
  EXPECT_FALSE(KeyParams(IntKeyTypeFamilyToKeyType(7)).IsValid());
  // The default RSA size is one this platform's TLS accepts.
  EXPECT_EQ(2048u, KeyParams(KT_RSA).rsa_params().mod_size);
  EXPECT_EQ(65537u, KeyParams(KT_RSA).rsa_params().pub_exp);
}

TEST_F(SSLIdentityTest, GeneratedCertificatesReadAsSelfSignedV3ByOpenssl) {
  const time_t now = time(nullptr);
  for (const SSLIdentity* identity : {ecdsa_, rsa_}) {
    ca_->dir().Write("gen.pem", identity->certificate().ToPEMString());
    const std::string text = X509Cli("gen.pem", "-noout -text -subject -issuer -serial -dates");
    EXPECT_NE(std::string::npos, text.find("Version: 3 (0x2)"));
    const std::string subject = Field(text, "subject=");
    EXPECT_NE(std::string::npos, subject.find(identity == ecdsa_ ? "ecdsa-id" : "rsa-id"));
    EXPECT_EQ(subject.substr(strlen("subject=")), Field(text, "issuer=").substr(strlen("issuer=")));
    // 64 random bits with the top one set: 16 hex digits, the first at least 8.
    const std::string serial = Field(text, "serial=").substr(strlen("serial="));
    ASSERT_EQ(16u, serial.size()) << serial;
    EXPECT_GE(serial[0], '8');
    const int64_t not_before = CliDate(Field(text, "notBefore="));
    const int64_t not_after = CliDate(Field(text, "notAfter="));
    EXPECT_NEAR(now - 86400, not_before, 5);
    EXPECT_NEAR(now + 2592000, not_after, 5);
    EXPECT_EQ(not_after, identity->certificate().CertificateExpirationTime());
    std::string verify;
    RunCommand(ca_->dir().path(), "openssl verify -CAfile gen.pem gen.pem", &verify, true);
    EXPECT_EQ("gen.pem: OK\n", verify);
    std::string alg;
    EXPECT_TRUE(identity->certificate().GetSignatureDigestAlgorithm(&alg));
    EXPECT_EQ(DIGEST_SHA_256, alg);
  }
}

TEST_F(SSLIdentityTest, LifetimeDownToMinusOneDayGenerates) {
  std::unique_ptr<SSLIdentity> identity =
      SSLIdentity::GenerateWithExpiration("short", KeyParams::ECDSA(), -86400);
  ASSERT_TRUE(identity);
  EXPECT_NEAR(time(nullptr) - 86400, identity->certificate().CertificateExpirationTime(), 5);
  EXPECT_EQ(nullptr, SSLIdentity::GenerateWithExpiration("short", KeyParams::ECDSA(), -86401));
}

TEST_F(SSLIdentityTest, PemRoundTripsAndIsReadByOpenssl) {
  for (const SSLIdentity* identity : {ecdsa_, rsa_}) {
    const std::string key_pem = identity->PrivateKeyToPEMString();
    const std::string cert_pem = identity->certificate().ToPEMString();
    EXPECT_EQ(0u, key_pem.find("-----BEGIN PRIVATE KEY-----\n"));
    std::unique_ptr<SSLIdentity> copy = SSLIdentity::FromPEMStrings(key_pem, cert_pem);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(*copy == *identity);
    EXPECT_FALSE(*copy == *(identity == ecdsa_ ? rsa_ : ecdsa_));
    // The public key openssl derives from the private PEM is the one printed.
    ca_->dir().Write("key.pem", key_pem);
    std::string cli_public;
    EXPECT_EQ(0, RunCommand(ca_->dir().path(), "openssl pkey -in key.pem -pubout", &cli_public));
    EXPECT_EQ(cli_public, identity->PublicKeyToPEMString());
    std::unique_ptr<SSLIdentity> reference = identity->GetReference();
    EXPECT_TRUE(*reference == *identity);
  }
}

TEST_F(SSLIdentityTest, CliCertificatesGiveOpensslsDerFingerprintsAndDigestNames) {
  const struct {
    const char* name;
    const char* key;
    const char* digest_option;
    const char* digest;
  } kCerts[] = {{"sha1", "rsa:2048", "-sha1", DIGEST_SHA_1},
                {"sha384", "ec -pkeyopt ec_paramgen_curve:P-256", "-sha384", DIGEST_SHA_384}};
  for (const auto& c : kCerts) {
    const std::string pem = std::string(c.name) + ".pem";
    ASSERT_EQ(0, RunCommand(ca_->dir().path(), std::string("openssl req -x509 -nodes -newkey ") + c.key +
                                            " -keyout k.pem -out " + pem + " -subj /CN=" +
                                            c.name + " -days 2 " + c.digest_option));
    std::unique_ptr<SSLCertificate> cert = SSLCertificate::FromPEMString(ca_->dir().Read(pem));
    ASSERT_TRUE(cert) << c.name;
    std::string alg;
    EXPECT_TRUE(cert->GetSignatureDigestAlgorithm(&alg));
    EXPECT_EQ(c.digest, alg);
    Buffer der;
    cert->ToDER(&der);
    RunCommand(ca_->dir().path(), "openssl x509 -in " + pem + " -outform DER -out cert.der");
    EXPECT_EQ(ca_->dir().Read("cert.der"),
              std::string(reinterpret_cast<const char*>(der.data()), der.size()));
    std::unique_ptr<SSLFingerprint> fp = SSLFingerprint::Create(DIGEST_SHA_256, *cert);
    ASSERT_TRUE(fp);
    const std::string cli = X509Cli(pem, "-noout -fingerprint -sha256");
    EXPECT_EQ(cli.substr(cli.find('=') + 1), fp->GetRfc4572Fingerprint() + "\n");
    EXPECT_EQ(CliDate(X509Cli(pem, "-noout -enddate")), cert->CertificateExpirationTime());
  }
}

TEST_F(SSLIdentityTest, ChainTextWithTrailingJunkYieldsBothCertificatesDespiteAStaleError) {
  const std::string chain = ca_->Pem("leaf") + ca_->ca_pem() + "trailing text, no BEGIN line\n";
  ERR_raise(ERR_LIB_USER, 1);  // Left behind by someone else.
  std::unique_ptr<SSLIdentity> identity = SSLIdentity::FromPEMChainStrings(ca_->Key("leaf"), chain);
  ASSERT_TRUE(identity);
  EXPECT_EQ(0u, ERR_peek_error());
  ASSERT_EQ(2u, identity->cert_chain().GetSize());
  EXPECT_EQ(ca_->Pem("leaf"), identity->cert_chain().Get(0).ToPEMString());
  EXPECT_EQ(ca_->ca_pem(), identity->cert_chain().Get(1).ToPEMString());

  // Both links reach a TLS context.
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  EXPECT_TRUE(static_cast<OpenSSLIdentity*>(identity.get())->ConfigureIdentity(ctx));
  STACK_OF(X509)* extra = nullptr;
  SSL_CTX_get0_chain_certs(ctx, &extra);
  EXPECT_EQ(1, sk_X509_num(extra));
  SSL_CTX_free(ctx);

  // Stats walk the chain: the leaf's issuer entry is the CA.
  std::unique_ptr<SSLCertificateStats> stats = identity->cert_chain().GetStats();
  ASSERT_TRUE(stats && stats->issuer);
  EXPECT_EQ(nullptr, stats->issuer->issuer);
  EXPECT_EQ(DIGEST_SHA_256, stats->fingerprint_algorithm);
  const std::string cli = X509Cli("ca.pem", "-noout -fingerprint -sha256");
  EXPECT_EQ(cli.substr(cli.find('=') + 1), stats->issuer->fingerprint + "\n");
  Buffer der;
  identity->certificate().ToDER(&der);
  EXPECT_EQ(Base64::Encode(std::string(reinterpret_cast<const char*>(der.data()), der.size())),
            stats->base64_certificate);
}

TEST_F(SSLIdentityTest, CorruptPemIsRefusedWithItsLogLine) {
  const std::string good = ca_->Pem("leaf");
  std::string corrupt = good;
  corrupt[good.find('\n') + 20] = '*';
  CapturingSink log;
  EXPECT_EQ(nullptr, SSLCertificate::FromPEMString(corrupt));
  EXPECT_EQ(nullptr, SSLCertificate::FromPEMString(""));
  EXPECT_EQ(nullptr, SSLIdentity::FromPEMChainStrings(ca_->Key("leaf"), good + corrupt));
  EXPECT_TRUE(log.Contains("Failed to parse certificate from PEM string."));
  EXPECT_EQ(nullptr, SSLIdentity::FromPEMChainStrings(ca_->Key("leaf"), "no certificate"));
  EXPECT_TRUE(log.Contains("Found no certificates in PEM string."));
  EXPECT_EQ(nullptr, SSLIdentity::FromPEMStrings("not a key", good));
  EXPECT_TRUE(log.Contains("Failed to create the private key from PEM string."));
  EXPECT_TRUE(log.Contains("Failed to create key pair from PEM string."));
  EXPECT_EQ(nullptr, SSLIdentity::FromPEMStrings(ca_->Key("leaf"), corrupt));
  EXPECT_TRUE(log.Contains("Failed to create OpenSSLCertificate from PEM string."));
  // DER that is not a certificate, framed as PEM.
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x05, 0x00};
  EXPECT_EQ(nullptr,
            SSLCertificate::FromPEMString(SSLIdentity::DerToPem("CERTIFICATE", junk, 6)));
  EXPECT_EQ(0u, ERR_peek_error());
}

TEST_F(SSLIdentityTest, PemToDerAndBack) {
  const std::string pem = ca_->Pem("leaf");
  std::string der;
  ASSERT_TRUE(SSLIdentity::PemToDer("CERTIFICATE", pem, &der));
  EXPECT_EQ(pem, SSLIdentity::DerToPem("CERTIFICATE",
                                       reinterpret_cast<const unsigned char*>(der.data()),
                                       der.size()));
  std::string out = "untouched";
  std::string corrupt = pem;
  corrupt[pem.find('\n') + 10] = '!';
  EXPECT_FALSE(SSLIdentity::PemToDer("CERTIFICATE", corrupt, &out));
  EXPECT_FALSE(SSLIdentity::PemToDer("PRIVATE KEY", pem, &out));
  EXPECT_FALSE(SSLIdentity::PemToDer("CERTIFICATE", "-----BEGIN CERTIFICATE-----", &out));
  // An END line before the BEGIN line does not count.
  EXPECT_FALSE(SSLIdentity::PemToDer(
      "X", "-----END X-----\n-----BEGIN X-----\nTWFu\n", &out));
  EXPECT_EQ("untouched", out);
  EXPECT_TRUE(SSLIdentity::PemToDer("X", "-----BEGIN X-----\nTWFu\n-----END X-----\n", &out));
  EXPECT_EQ("Man", out);
}

TEST(SSLKeyPairTest, AnEncryptedKeyIsRefusedWithoutAPrompt) {
  testing::ScratchDir dir;
  ASSERT_EQ(0, RunCommand(dir.path(), "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256"
                               " -aes256 -pass pass:secret -out enc.pem"));
  const std::string pem = dir.Read("enc.pem");
  // In a child whose controlling terminal is a pseudo-terminal we hold: a prompt would show
  // up on it, and the child would wait for an answer. Our own open of the other side keeps
  // the master from reporting a hang-up before the child opens it.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  const std::string slave_name = ptsname(master);
  int held = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(3);
    _exit(OpenSSLKeyPair::FromPrivateKeyPEMString(pem) == nullptr ? 0 : 1);
  }
  int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(exited, 0);
  std::string terminal;
  pollfd pfds[2] = {{master, POLLIN, 0}, {exited, POLLIN, 0}};
  while (poll(pfds, 2, 5000) > 0 && pfds[1].revents == 0) {
    char buf[256];
    ssize_t n = read(master, buf, sizeof(buf));
    if (n > 0) terminal.append(buf, n);
  }
  int status = 0;
  if (pfds[1].revents == 0) {
    kill(pid, SIGKILL);
    ADD_FAILURE() << "still waiting after 5 s; the terminal shows: " << terminal;
  }
  waitpid(pid, &status, 0);
  close(exited);
  close(held);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ("", terminal);
}

TEST(ASN1TimeTest, ShortAndLongForms) {
  const struct {
    const char* text;
    bool long_format;
    int64_t seconds;
  } cases[] = {
      {"491231235959Z", false, 2524607999},   {"500101000000Z", false, -1},  // 1950: before 1970
      {"700101000001Z", false, 1},             {"20491231235959Z", true, 2524607999},
      {"19700101000000Z", true, 0},            {"4912312359590", false, -1},
      {"49123123595aZ", false, -1},            {"4912312359590Z", false, -1},
      {"20491231235959Z", false, -1},          {"491231235959Z", true, -1},
      {"491331235959Z", false, -1},            {"20240229120000Z", true, 1709208000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.seconds, ASN1TimeToSec(reinterpret_cast<const unsigned char*>(c.text),
                                       strlen(c.text), c.long_format))
        << c.text;
  }
}

}  // namespace
}  // namespace rtc
