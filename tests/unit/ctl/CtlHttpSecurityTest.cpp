// The server of calvora-ctl serve over TLS: basic authentication, plain HTTP refused on a TLS
// port, and client certificates as each mode asks, tried with curl against certificates made
// for the test by certtool (a throwaway authority, a server, a client it signed, a stranger);
// and the limit of wrong passwords per address, on a clock of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "http/BasicAuthorization.h"
#include "http/GuessLimit.h"
#include "http/HttpServer.h"

namespace calvora::ctl {
namespace {

namespace fs = std::filesystem;

std::string Output(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
      output.append(buffer.data(), n);
    pclose(pipe);
  }
  return output;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keys and certificates in a folder of the test's own, removed at the end.
class Certificates {
 public:
  Certificates() {
    char name[] = "/tmp/calvora-tls-XXXXXX";
    folder_ = mkdtemp(name);
    Make("ca", "cn = \"calvora test authority\"\nca\ncert_signing_key\n", true);
    Make("server", "cn = \"127.0.0.1\"\nip_address = \"127.0.0.1\"\ntls_www_server\n", false);
    Make("client", "cn = \"engineer\"\ntls_www_client\n", false);
    Make("stranger", "cn = \"stranger\"\ntls_www_client\n", true);
    Make("rsa-server", "cn = \"127.0.0.1\"\nip_address = \"127.0.0.1\"\ntls_www_server\n", false,
         "rsa");
  }
  ~Certificates() { fs::remove_all(folder_); }
  std::string Path(const std::string& file) const { return (folder_ / file).string(); }
  std::string Pem(const std::string& file) const { return ReadFile(folder_ / file); }

 private:
  // A key, and a certificate for it: self-signed, or signed by the authority.
  void Make(const std::string& who, const std::string& fields, bool selfSigned,
            const std::string& keyType = "ecdsa") {
    std::ofstream(folder_ / (who + ".cfg")) << fields << "expiration_days = 2\n";
    const std::string key = Path(who + ".key"), cfg = Path(who + ".cfg"), pem = Path(who + ".pem");
    Output("certtool --generate-privkey --key-type=" + keyType + " --outfile " + key + " 2>&1");
    if (selfSigned)
      Output("certtool --generate-self-signed --load-privkey " + key + " --template " + cfg +
             " --outfile " + pem + " 2>&1");
    else
      Output("certtool --generate-certificate --load-privkey " + key + " --load-ca-certificate " +
             Path("ca.pem") + " --load-ca-privkey " + Path("ca.key") + " --template " + cfg +
             " --outfile " + pem + " 2>&1");
  }

  fs::path folder_;
};

// curl's answer to a GET over https: the status ("000" when there was none), then the head
// and the body.
std::string Curl(const Certificates& certificates, int port, const std::string& options,
                 const std::string& path = "/a") {
  return Output("curl -s -i --max-time 2 -w '\\n%{http_code}' --cacert " +
                certificates.Path("ca.pem") + " " + options +
                " https://127.0.0.1:" + std::to_string(port) + path + " 2>&1");
}

std::string Status(const std::string& curl) {
  return curl.size() >= 3 ? curl.substr(curl.size() - 3) : curl;
}

HttpSecurity Tls(const Certificates& certificates, const std::string& server = "server") {
  HttpSecurity security;
  security.certPem = certificates.Pem(server + ".pem");
  security.keyPem = certificates.Pem(server + ".key");
  return security;
}

TEST(HttpSecurity, BasicAuthorizationHeadersAreReadWholeOrRefused) {
  struct Case {
    std::string header;
    std::optional<BasicCredentials> expected;
  };
  const std::vector<Case> cases{
      {"Basic cHJvbWV0aGV1czpzM2NyZXQ6dG9v", BasicCredentials{"prometheus", "s3cret:too"}},
      {"basic cHJvbWV0aGV1czpzM2NyZXQ6dG9v", BasicCredentials{"prometheus", "s3cret:too"}},
      {"bAsIc  cHJvbWV0aGV1czpzM2NyZXQ6dG9v ", BasicCredentials{"prometheus", "s3cret:too"}},
      {"Basic cHJvbWV0aGV1czo=", BasicCredentials{"prometheus", ""}},
      {"Basic OnB3", BasicCredentials{"", "pw"}},
      // A NUL or another control character in the password or the user.
      {"Basic cHJvbWV0aGV1czpzM2NyZXQ6dG9vAGp1bms=", std::nullopt},
      {"Basic cHJvbWV0aGV1cwB4OnMzY3JldDp0b28=", std::nullopt},
      {"Basic cHJvbWV0aGV1czpzM2NyZXQ6dG9vAQ==", std::nullopt},
      // No colon, not base64, another scheme, no credentials.
      {"Basic bm9jb2xvbg==", std::nullopt},
      {"Basic cHJvbWV0aGV1czpzM2NyZXQ6dG9v!", std::nullopt},
      {"Basic cHJvbWV0aGV1czo=cHJv", std::nullopt},
      {"Basic cHJvbWV0aGV1 czpzM2NyZXQ6dG9v", std::nullopt},
      {"Basic c", std::nullopt},
      {"Bearer cHJvbWV0aGV1czpzM2NyZXQ6dG9v", std::nullopt},
      {"Basicc cHJvbWV0aGV1czpzM2NyZXQ6dG9v", std::nullopt},
      {"Basic ", std::nullopt},
      {"Basic", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [header, expected] : cases) {
    const auto parsed = ParseBasicAuthorization(header);
    ASSERT_EQ(parsed.has_value(), expected.has_value()) << header;
    if (expected) {
      EXPECT_EQ(parsed->user, expected->user) << header;
      EXPECT_EQ(parsed->password, expected->password) << header;
    }
  }
}

TEST(HttpSecurity, BasicAuthenticationOverTlsAndNoPlainHttp) {
  const Certificates certificates;
  ASSERT_NE(certificates.Pem("server.pem").find("BEGIN CERTIFICATE"), std::string::npos);
  HttpSecurity security = Tls(certificates);
  security.realm = "studio 1";
  security.checkPassword = [](const std::string& user, const std::string& password) {
    return user == "prometheus" && password == "s3cret:too";
  };
  HttpServer server({}, security);
  server.Get("/a", [] { return HttpResponse{200, "text/plain", "alpha"}; });
  server.Stream("/events", [] { return std::string("retry: 2000\n\n"); });
  // The listening stream and the clips stand behind the same TLS and password.
  server.Feed("/listen", "audio/ogg", [&server](std::shared_ptr<HttpEventStream> stream) {
    server.Deliver(stream, "OggS fed");
  });
  server.GetUnder("/clips/", [](const std::string&) {
    return HttpResponse{200, "audio/ogg", "OggS clip"};
  });
  const int port = server.Start({"127.0.0.1", 0});
  ASSERT_GT(port, 0) << server.Error();
  for (const char* path : {"/listen", "/clips/2026-12-07/14-03-07.250-silence.opus"}) {
    const std::string refused = Curl(certificates, port, "-N", path);
    EXPECT_EQ(Status(refused), "401") << path << ": " << refused;
    EXPECT_EQ(refused.find("OggS"), std::string::npos) << path;
    const std::string let = Curl(certificates, port, "-N -u prometheus:s3cret:too", path);
    EXPECT_NE(let.find("audio/ogg\r\n"), std::string::npos) << path << ": " << let;
    EXPECT_NE(let.find("\r\n\r\nOggS"), std::string::npos) << path << ": " << let;
  }

  // A NUL in the password or the user refuses it whole: cut there, either would pass.
  for (const std::string credentials :
       {"", "-u prometheus:wrong", "-u someone:s3cret:too",
        "-H 'Authorization: Basic cHJvbWV0aGV1czpzM2NyZXQ6dG9vAGp1bms='",
        "-H 'Authorization: Basic cHJvbWV0aGV1cwB4OnMzY3JldDp0b28='"}) {
    const std::string refused = Curl(certificates, port, credentials);
    EXPECT_EQ(Status(refused), "401") << credentials << ": " << refused;
    EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"studio 1\""), std::string::npos)
        << refused;
    EXPECT_EQ(refused.find("alpha"), std::string::npos);
  }
  // The scheme's name in any case.
  for (const std::string credentials :
       {"-u prometheus:s3cret:too", "-H 'Authorization: basic cHJvbWV0aGV1czpzM2NyZXQ6dG9v'",
        "-H 'Authorization: BASIC   cHJvbWV0aGV1czpzM2NyZXQ6dG9v'"}) {
    const std::string let = Curl(certificates, port, credentials);
    EXPECT_EQ(Status(let), "200") << credentials << ": " << let;
    EXPECT_NE(let.find("\r\n\r\nalpha"), std::string::npos) << let;
  }
  // The event stream through TLS: its first bytes, then the stream stays open.
  const std::string stream = Curl(certificates, port, "-N -u prometheus:s3cret:too", "/events");
  EXPECT_NE(stream.find("text/event-stream\r\n"), std::string::npos) << stream;
  EXPECT_NE(stream.find("\r\n\r\nretry: 2000\n\n"), std::string::npos) << stream;

  // Plain HTTP to the TLS port gets no HTTP answer.
  const std::string plain =
      Output("curl -s -i --max-time 2 http://127.0.0.1:" + std::to_string(port) +
             "/a -u prometheus:s3cret:too 2>&1");
  EXPECT_EQ(plain.find("HTTP/1.1"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("alpha"), std::string::npos) << plain;

  // A key that does not belong to the certificate, and no key: the server does not start.
  HttpSecurity mismatched = Tls(certificates);
  mismatched.keyPem = certificates.Pem("client.key");
  HttpServer wrongKey({}, mismatched);
  EXPECT_EQ(wrongKey.Start({"127.0.0.1", 0}), -1);
  EXPECT_FALSE(wrongKey.Error().empty());
  HttpSecurity keyless = Tls(certificates);
  keyless.keyPem.clear();
  HttpServer noKey({}, keyless);
  EXPECT_EQ(noKey.Start({"127.0.0.1", 0}), -1);
  EXPECT_NE(noKey.Error().find("key"), std::string::npos) << noKey.Error();
}

// Whether gnutls-cli, offering only what `priority` allows, completes a handshake.
bool Handshakes(int port, const std::string& priority) {
  const std::string output = Output("timeout 5 gnutls-cli --insecure --priority '" + priority +
                                    "' -p " + std::to_string(port) + " 127.0.0.1 </dev/null 2>&1");
  return output.find("- Handshake was completed") != std::string::npos;
}

TEST(HttpSecurity, TlsTakesVersions12And13WithEphemeralKeysAndAeadOnly) {
  const Certificates certificates;
  // An RSA certificate, with which a client could ask for the static RSA key exchange.
  ASSERT_NE(certificates.Pem("rsa-server.pem").find("BEGIN CERTIFICATE"), std::string::npos);
  HttpServer server({}, Tls(certificates, "rsa-server"));
  server.Get("/a", [] { return HttpResponse{200, "text/plain", "alpha"}; });
  const int port = server.Start({"127.0.0.1", 0});
  ASSERT_GT(port, 0) << server.Error();
  const std::vector<std::pair<std::string, bool>> offers{
      {"NORMAL:-VERS-ALL:+VERS-TLS1.0", false},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.1", false},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+RSA", false},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+DHE-RSA", false},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-CBC:-MAC-ALL:+SHA1:+SHA256", false},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA", true},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.3", true},
  };
  for (const auto& [priority, taken] : offers)
    EXPECT_EQ(Handshakes(port, priority), taken) << priority;
  EXPECT_EQ(Status(Curl(certificates, port, "")), "200");
}

TEST(HttpSecurity, ClientCertificatesAsEachModeAsks) {
  const Certificates certificates;
  const std::string signedBy =
      "--cert " + certificates.Path("client.pem") + " --key " + certificates.Path("client.key");
  const std::string stranger =
      "--cert " + certificates.Path("stranger.pem") + " --key " + certificates.Path("stranger.key");
  struct Case {
    ClientCertificates mode;
    bool withAuthority;
    std::string none, signedClient, strangerClient;  // the status each client gets
  };
  for (const Case& c :
       std::vector<Case>{{ClientCertificates::Request, false, "200", "200", "200"},
                         {ClientCertificates::RequireAny, false, "403", "200", "200"},
                         {ClientCertificates::VerifyIfGiven, true, "200", "200", "403"},
                         {ClientCertificates::RequireAndVerify, true, "403", "200", "403"}}) {
    HttpSecurity security = Tls(certificates);
    security.clientCertificates = c.mode;
    if (c.withAuthority)
      security.clientCaPem = certificates.Pem("ca.pem");
    HttpServer server({}, security);
    server.Get("/a", [] { return HttpResponse{200, "text/plain", "alpha"}; });
    const int port = server.Start({"127.0.0.1", 0});
    ASSERT_GT(port, 0) << server.Error();
    const int mode = static_cast<int>(c.mode);
    EXPECT_EQ(Status(Curl(certificates, port, "")), c.none) << "mode " << mode;
    EXPECT_EQ(Status(Curl(certificates, port, signedBy)), c.signedClient) << "mode " << mode;
    EXPECT_EQ(Status(Curl(certificates, port, stranger)), c.strangerClient) << "mode " << mode;
  }
  // Verifying needs authorities to verify against.
  HttpSecurity without = Tls(certificates);
  without.clientCertificates = ClientCertificates::RequireAndVerify;
  HttpServer server({}, without);
  EXPECT_EQ(server.Start({"127.0.0.1", 0}), -1);
  EXPECT_NE(server.Error().find("client CA"), std::string::npos) << server.Error();
}

// Three wrong passwords in a minute: the address waits out the minute that began with the
// first; checks under way count, a right password clears the count, and other addresses are
// not held to it.
TEST(HttpSecurity, WrongPasswordsAreLimitedPerAddressWithinAWindow) {
  using std::chrono::seconds;
  const GuessLimit::Clock::time_point t0{};
  GuessLimit limit(3, seconds(60), 2);
  EXPECT_EQ(limit.RetryAfter("a", t0), 0);
  limit.Began("a", t0);
  limit.Failed("a", t0);
  limit.Began("a", t0 + seconds(10));
  limit.Failed("a", t0 + seconds(10));
  EXPECT_EQ(limit.RetryAfter("a", t0 + seconds(10)), 0);
  limit.Began("a", t0 + seconds(20));  // the third, still being checked, already counts
  EXPECT_EQ(limit.RetryAfter("a", t0 + seconds(20)), 40);
  limit.Failed("a", t0 + seconds(21));
  EXPECT_EQ(limit.RetryAfter("a", t0 + seconds(59) + std::chrono::milliseconds(500)), 1);
  EXPECT_EQ(limit.RetryAfter("b", t0 + seconds(30)), 0);
  EXPECT_EQ(limit.RetryAfter("a", t0 + seconds(60)), 0);  // a new window

  // Checks under way alone: the address waits a moment for their verdicts.
  for (int i = 0; i < 3; ++i)
    limit.Began("b", t0 + seconds(100));
  EXPECT_EQ(limit.RetryAfter("b", t0 + seconds(100)), 1);
  limit.Passed("b");
  limit.Abandoned("b");
  limit.Abandoned("b");
  EXPECT_EQ(limit.RetryAfter("b", t0 + seconds(100)), 0);

  // A right password clears the failures before it.
  limit.Began("c", t0 + seconds(200));
  limit.Failed("c", t0 + seconds(200));
  limit.Began("c", t0 + seconds(200));
  limit.Failed("c", t0 + seconds(200));
  limit.Began("c", t0 + seconds(201));
  limit.Passed("c");
  limit.Began("c", t0 + seconds(202));
  limit.Failed("c", t0 + seconds(202));
  limit.Began("c", t0 + seconds(202));
  limit.Failed("c", t0 + seconds(202));
  EXPECT_EQ(limit.RetryAfter("c", t0 + seconds(202)), 0);

  // The table holds two addresses: a window that ran out is forgotten first (a's), then the
  // one that began first (c's).
  const auto failAt = [&limit, t0](const std::string& address, int second) {
    limit.Began(address, t0 + seconds(second));
    limit.Failed(address, t0 + seconds(second));
  };
  failAt("d", 203);
  failAt("c", 203);
  EXPECT_EQ(limit.RetryAfter("c", t0 + seconds(203)), 59);
  failAt("e", 204);
  EXPECT_EQ(limit.RetryAfter("c", t0 + seconds(204)), 0);
  failAt("d", 205);
  failAt("d", 205);
  EXPECT_EQ(limit.RetryAfter("d", t0 + seconds(205)), 58);
}

}  // namespace
}  // namespace calvora::ctl
