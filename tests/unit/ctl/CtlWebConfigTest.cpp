// The web configuration of serve: what it takes, what it refuses (naming the line), the files
// it names read and checked, and the password check behind basic authentication.
#include <crypt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "http/PasswordCheck.h"
#include "http/WebConfig.h"
#include "http/WebSecurity.h"

namespace calvora::ctl {
namespace {

// Made with `htpasswd -nbBC 5 prometheus 'scrape me'` and `htpasswd -nbBC 4 engineer 'on call'`,
// and with crypt's $2a$ and $2b$ settings for the same password.
constexpr const char* kPrometheusHash =
    "$2y$05$CzLcLwKnioNZWlcoMXJpU..xdXi7hK4nMUZhyvJfE90qglcODSv.a";
constexpr const char* kEngineerHash =
    "$2y$04$ZTaZEnX0NMg5TgFoPXknJOnYCOBfalYv.BM8XS5CHntaG1vqK4bwG";
constexpr const char* kHash2a = "$2a$05$abcdefghijklmnopqrstuuDQ2G6CtOSfXSi/WLeZe4OQ1K1XdEEg6";
constexpr const char* kHash2b = "$2b$05$abcdefghijklmnopqrstuuDQ2G6CtOSfXSi/WLeZe4OQ1K1XdEEg6";

// A self-signed certificate for localhost with its key (certtool, ECDSA P-256), and a key of
// another pair.
constexpr const char* kCert = R"(-----BEGIN CERTIFICATE-----
MIIBnzCCAUWgAwIBAgIULid+YC+yu7kZfYCCRoMh3ykic3cwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAxMJbG9jYWxob3N0MCAXDTI2MTIwODE0MTkwOFoYDzk5OTkxMjMx
MjM1OTU5WjAUMRIwEAYDVQQDEwlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAStSAuKas4Cbr14Y+u6/IpB1oR5GIVbFdg4aW1HFkuDujtJkJzZgwtb
yZ+KoT7NLGljnvvNoEOhPHaufSUYhjGwo3MwcTAPBgNVHRMBAf8EBTADAQH/MBoG
A1UdEQQTMBGCCWxvY2FsaG9zdIcEfwAAATATBgNVHSUEDDAKBggrBgEFBQcDATAO
BgNVHQ8BAf8EBAMCAoQwHQYDVR0OBBYEFOLSijGfZaYP5lsEikMZfdNZBvEVMAoG
CCqGSM49BAMCA0gAMEUCIQC1KDWRGmoiNxmB3bFKksNbivk7TRN7E5sgr76Nu/r6
hQIgGo+F4bRF3XuuVVB3pH/e45J+rtRfFYfzqjWKQT9oXcY=
-----END CERTIFICATE-----
)";
constexpr const char* kKey = R"(-----BEGIN EC PRIVATE KEY-----
MHgCAQEEIQCg/zSv9m7pgmKG6KwnviEM7DKKftZb9oQe6xmRH+/YZ6AKBggqhkjO
PQMBB6FEA0IABK1IC4pqzgJuvXhj67r8ikHWhHkYhVsV2DhpbUcWS4O6O0mQnNmD
C1vJn4qhPs0saWOe+82gQ6E8dq59JRiGMbA=
-----END EC PRIVATE KEY-----
)";
constexpr const char* kOtherKey = R"(-----BEGIN EC PRIVATE KEY-----
MHcCAQEEIDizF62+k/QN9MJWQCgMnB1afsaGhutK8LBZ1Om7BCgxoAoGCCqGSM49
AwEHoUQDQgAEAOLc1KbjCZTznWQSRzxwBS+m8Hk4XdYjEL6E2nxwtsgm9Xf2v5fb
Kia3PctsnAJ6BaY5nWcv4n9fTEQA/8bFOg==
-----END EC PRIVATE KEY-----
)";

std::optional<WebConfig> Parse(const std::string& text, std::string* error = nullptr,
                               const std::string& path = "/etc/calvora/web.yml") {
  std::string message;
  auto config = ParseWebConfig(text, path, message);
  if (error)
    *error = message;
  return config;
}

TEST(CtlWebConfig, TakesTlsAndUsersWithFilesBesideTheConfiguration) {
  const auto config = Parse(
      "tls_server_config:\n"
      "  cert_file: certs/studio-a.crt\n"
      "  key_file: /secret/studio-a.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n"
      "  client_ca_file: ca.crt\n"
      "basic_auth_users:\n"
      "  prometheus: " +
      std::string(kPrometheusHash) + "\n  engineer: '" + kEngineerHash + "'\n");
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->Tls());
  EXPECT_EQ(config->cert.path, "/etc/calvora/certs/studio-a.crt");
  EXPECT_EQ(config->cert.line, 2);
  EXPECT_EQ(config->key.path, "/secret/studio-a.key");
  EXPECT_EQ(config->clientCa.path, "/etc/calvora/ca.crt");
  EXPECT_EQ(config->clientCa.line, 5);
  EXPECT_EQ(config->clientCertificates, ClientCertificates::RequireAndVerify);
  EXPECT_EQ(config->users, (std::map<std::string, std::string>{{"prometheus", kPrometheusHash},
                                                               {"engineer", kEngineerHash}}));
  // A configuration named without a folder finds its files in the working folder.
  const auto here =
      Parse("tls_server_config: {cert_file: a.crt, key_file: a.key}", nullptr, "web.yml");
  ASSERT_TRUE(here);
  EXPECT_EQ(here->cert.path, "a.crt");

  // Each policy by its name; no TLS section, an empty one or an empty file: plain HTTP.
  const std::vector<std::pair<std::string, ClientCertificates>> policies{
      {"NoClientCert", ClientCertificates::None},
      {"RequestClientCert", ClientCertificates::Request},
      {"RequireAnyClientCert", ClientCertificates::RequireAny},
      {"VerifyClientCertIfGiven", ClientCertificates::VerifyIfGiven},
      {"RequireAndVerifyClientCert", ClientCertificates::RequireAndVerify}};
  for (const auto& [name, policy] : policies) {
    const bool ca = policy == ClientCertificates::VerifyIfGiven ||
                    policy == ClientCertificates::RequireAndVerify;
    const auto withPolicy = Parse("tls_server_config:\n  cert_file: a\n  key_file: b\n" +
                                  std::string(ca ? "  client_ca_file: c\n" : "") +
                                  "  client_auth_type: " + name + "\n");
    ASSERT_TRUE(withPolicy) << name;
    EXPECT_EQ(withPolicy->clientCertificates, policy) << name;
  }
  for (const std::string& plain :
       std::vector<std::string>{"", "tls_server_config:\n", "tls_server_config: {}\n",
                                "basic_auth_users:\n  prometheus: " + std::string(kHash2a)}) {
    const auto plainConfig = Parse(plain);
    ASSERT_TRUE(plainConfig) << plain;
    EXPECT_FALSE(plainConfig->Tls()) << plain;
  }
}

TEST(CtlWebConfig, MistakesAreRefusedNamingTheFileAndTheLine) {
  const std::string tls = "tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n";
  const std::vector<std::pair<std::string, std::string>> mistakes{
      {"tls_server_config:\n  cert_file: [a.crt\n", "/etc/calvora/web.yml:3: not YAML"},
      {"- cert_file\n", ":1: the file needs a mapping"},
      {"\ntls_config:\n  cert_file: a\n", ":2: unknown key \"tls_config\""},
      {"tls_server_config:\n  cert_fil: a.crt\n", ":2: unknown key \"cert_fil\" in tls_server"},
      {tls + "  min_version: TLS13\n", ":4: \"min_version\" is not supported by calvora-ctl"},
      {"tls_server_config:\n  cert_file: a.crt\n", ":1: tls_server_config needs key_file"},
      {"tls_server_config:\n  client_auth_type: RequestClientCert\n",
       ":1: tls_server_config needs cert_file"},
      {"tls_server_config:\n  cert_file: [a, b]\n", ":2: cert_file needs a file name"},
      {"tls_server_config: a.crt\n", ":1: tls_server_config needs a mapping"},
      {tls + "  client_auth_type: RequireClientCert\n",
       ":4: client_auth_type \"RequireClientCert\" is none of"},
      {tls + "  client_auth_type: VerifyClientCertIfGiven\n",
       ":4: client_auth_type VerifyClientCertIfGiven needs client_ca_file"},
      // A CA under a policy that verifies nothing would verify nothing.
      {tls + "  client_ca_file: ca.crt\n",
       ":4: client_ca_file is given but client_auth_type NoClientCert verifies"},
      {tls + "  client_auth_type: RequestClientCert\n  client_ca_file: ca.crt\n",
       ":5: client_ca_file is given but client_auth_type RequestClientCert verifies"},
      {tls + "  client_ca_file: ca.crt\n  client_auth_type: RequireAnyClientCert\n",
       ":4: client_ca_file is given but client_auth_type RequireAnyClientCert verifies"},
      {tls + "  key_file: b.key\n", ":4: \"key_file\" is given twice in tls_server_config"},
      {"basic_auth_users:\n  a: " + std::string(kHash2b) + "\n  a: " + kHash2b + "\n",
       ":3: \"a\" is given twice in basic_auth_users (first on line 2)"},
      {"basic_auth_users:\n  - prometheus\n", ":2: basic_auth_users needs a mapping"},
      {"basic_auth_users:\n  prometheus: secret\n",
       ":2: the password of \"prometheus\" is not a bcrypt hash: it must begin"},
      {"basic_auth_users:\n  cheap: $2y$03$CzLcLwKnioNZWlcoMXJpU..xdXi7hK4nMUZhyvJfE90qglcODSv.a\n",
       ":2: the password of \"cheap\" is not a bcrypt hash: the cost"},
      {"basic_auth_users:\n  short: $2y$05$CzLcLwKnioNZWlcoMXJpU..xdXi7hK4nMUZhyvJfE90qglcODSv\n",
       ":2: the password of \"short\" is not a bcrypt hash: the cost must be followed"},
      {"basic_auth_users:\n  bad: $2y$05$CzLcLwKnioNZWlcoMXJpU..xdXi7hK4nMUZhyvJfE90qglcODSv-a\n",
       ":2: the password of \"bad\" is not a bcrypt hash: the cost must be followed"},
      {"basic_auth_users:\n  'a:b': " + std::string(kHash2b) + "\n",
       ":2: the user name \"a:b\" holds a \":\""},
      // Each check of a costlier hash would hold a core for half a second or more.
      {"basic_auth_users:\n  slow: $2y$13$CzLcLwKnioNZWlcoMXJpU..xdXi7hK4nMUZhyvJfE90qglcODSv.a\n",
       ":2: the password of \"slow\" is a bcrypt hash of cost 13, above the 12 this server takes"},
      {"basic_auth_users:\n  slow: $2b$31$CzLcLwKnioNZWlcoMXJpU..xdXi7hK4nMUZhyvJfE90qglcODSv.a\n",
       ":2: the password of \"slow\" is a bcrypt hash of cost 31"},
  };
  for (const auto& [text, reason] : mistakes) {
    std::string error;
    EXPECT_FALSE(Parse(text, &error)) << text;
    EXPECT_NE(error.find(reason), std::string::npos) << text << "\ngave: " << error;
    EXPECT_EQ(error.rfind("/etc/calvora/web.yml:", 0), 0u) << error;
  }
}

TEST(CtlWebConfig, PasswordsAreCheckedAgainstTheirBcryptHashes) {
  for (const char* hash : {kPrometheusHash, kHash2a, kHash2b,
                           "$2y$12$CzLcLwKnioNZWlcoMXJpU..xdXi7hK4nMUZhyvJfE90qglcODSv.a"})
    EXPECT_EQ(PasswordCheck::HashProblem(hash), "") << hash;
  const PasswordCheck check({{"prometheus", kPrometheusHash}, {"engineer", kEngineerHash}});
  EXPECT_FALSE(check.Remembered("prometheus", "scrape me"));
  // Twice each: the second time a right password is remembered, a wrong one never is.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(check("prometheus", "scrape me"));
    EXPECT_TRUE(check("engineer", "on call"));
    EXPECT_FALSE(check("prometheus", "on call"));
    EXPECT_FALSE(check("engineer", "scrape me"));
    EXPECT_FALSE(check("prometheus", "scrape me "));
    EXPECT_FALSE(check("prometheus", ""));
    EXPECT_FALSE(check("Prometheus", "scrape me"));
    EXPECT_FALSE(check("", "scrape me"));
    EXPECT_FALSE(check("nobody", "on call"));  // an unknown user is checked against engineer's
    EXPECT_FALSE(check("prometheus", std::string("scrape me\0x", 11)));
    EXPECT_TRUE(check.Remembered("prometheus", "scrape me"));
    EXPECT_FALSE(check.Remembered("prometheus", "on call"));
    EXPECT_FALSE(check.Remembered("prometheus", std::string("scrape me\0x", 11)));
    EXPECT_FALSE(check.Remembered("Prometheus", "scrape me"));
  }
  const PasswordCheck variants({{"a", kHash2a}, {"b", kHash2b}});
  EXPECT_TRUE(variants("a", "scrape me"));
  EXPECT_TRUE(variants("b", "scrape me"));
  EXPECT_FALSE(PasswordCheck({})("prometheus", "scrape me"));
}

// A 401 must not tell which users exist: an unknown user's check takes the time of a wrong
// password of a known one. Timed with a hash of cost 4 (about a millisecond), interleaved so
// that the machine's load falls on both alike; without the stand-in bcrypt the unknown user's
// answer comes in microseconds.
TEST(CtlWebConfig, AnUnknownUserTakesTheTimeOfAWrongPassword) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_data data{};
  ASSERT_NE(crypt_gensalt_rn("$2y$", 4, nullptr, 0, setting, sizeof setting), nullptr);
  ASSERT_NE(crypt_rn("right", setting, &data, sizeof data), nullptr);
  const PasswordCheck check({{"prometheus", data.output}});
  using Clock = std::chrono::steady_clock;
  const auto time = [&check](const std::string& user, const std::string& password) {
    const auto start = Clock::now();
    EXPECT_FALSE(check(user, password));
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<double> wrong, unknown;
  for (int i = 0; i < 60; ++i) {
    wrong.push_back(time("prometheus", "guess " + std::to_string(i)));
    unknown.push_back(time("nobody " + std::to_string(i), "guess " + std::to_string(i)));
  }
  const auto median = [](std::vector<double> times) {
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
  };
  const double ratio = median(unknown) / median(wrong);
  RecordProperty("unknown_vs_wrong", std::to_string(ratio));
  EXPECT_GT(ratio, 0.5) << median(unknown) << " s against " << median(wrong) << " s";
  EXPECT_LT(ratio, 2.0) << median(unknown) << " s against " << median(wrong) << " s";
}

// The files a configuration names, in a private folder of the test.
class CtlWebSecurity : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("calvora-web-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  std::optional<HttpSecurity> Load(const std::string& config, std::string& error) {
    Write("web.yml", config);
    return LoadHttpSecurity((folder_ / "web.yml").string(), error);
  }
  std::string Config() const { return (folder_ / "web.yml").string(); }

  std::filesystem::path folder_;
};

TEST_F(CtlWebSecurity, ReadsAndChecksTheFilesOrSaysWhichLineNamesTheOneAtFault) {
  Write("studio.crt", kCert);
  Write("studio.key", kKey);
  Write("other.key", kOtherKey);
  Write("ca.crt", kCert);
  Write("not-pem.crt", "studio.crt\n");
  std::string error;
  const auto security = Load(
      "tls_server_config:\n  cert_file: studio.crt\n  key_file: studio.key\n"
      "  client_ca_file: ca.crt\n  client_auth_type: VerifyClientCertIfGiven\n"
      "basic_auth_users:\n  prometheus: " +
          std::string(kPrometheusHash) + "\n",
      error);
  ASSERT_TRUE(security) << error;
  EXPECT_EQ(security->certPem, kCert);
  EXPECT_EQ(security->keyPem, kKey);
  EXPECT_EQ(security->clientCaPem, kCert);
  EXPECT_EQ(security->clientCertificates, ClientCertificates::VerifyIfGiven);
  ASSERT_TRUE(security->checkPassword);
  ASSERT_TRUE(security->passedBefore);
  EXPECT_FALSE(security->passedBefore("prometheus", "scrape me"));
  EXPECT_TRUE(security->checkPassword("prometheus", "scrape me"));
  EXPECT_FALSE(security->checkPassword("prometheus", "scrape"));
  EXPECT_TRUE(security->passedBefore("prometheus", "scrape me"));
  EXPECT_FALSE(security->passedBefore("prometheus", "scrape"));

  // Without users no password is asked; without TLS no certificate is read.
  const auto plain = Load("basic_auth_users:\n", error);
  ASSERT_TRUE(plain) << error;
  EXPECT_FALSE(plain->checkPassword);
  EXPECT_TRUE(plain->certPem.empty());

  const std::string tls = "tls_server_config:\n  cert_file: studio.crt\n  key_file: studio.key\n";
  const std::vector<std::pair<std::string, std::string>> mistakes{
      {"tls_server_config:\n  cert_file: gone.crt\n  key_file: studio.key\n",
       ":2: cert_file \"" + (folder_ / "gone.crt").string() + "\" cannot be read (No such file"},
      {"tls_server_config:\n  cert_file: studio.crt\n  key_file: .\n",
       ":3: key_file \"" + (folder_ / ".").string() + "\" cannot be read (a folder)"},
      {"tls_server_config:\n  cert_file: studio.crt\n  key_file: other.key\n",
       ":2: cert_file \"" + (folder_ / "studio.crt").string() + "\" with key_file"},
      {"tls_server_config:\n  cert_file: not-pem.crt\n  key_file: studio.key\n",
       ":2: cert_file \"" + (folder_ / "not-pem.crt").string() + "\" with key_file"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: not-pem.crt\n",
       ":5: client_ca_file \"" + (folder_ / "not-pem.crt").string() + "\" holds no certificate"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: no-ca.crt\n",
       ":5: client_ca_file \"" + (folder_ / "no-ca.crt").string() + "\" cannot be read"},
  };
  for (const auto& [config, reason] : mistakes) {
    EXPECT_FALSE(Load(config, error)) << config;
    EXPECT_EQ(error.rfind(Config() + reason, 0), 0u) << config << "\ngave: " << error;
  }
  EXPECT_FALSE(LoadHttpSecurity((folder_ / "missing.yml").string(), error));
  EXPECT_EQ(error,
            (folder_ / "missing.yml").string() + ": cannot be read (No such file or directory)");
}

}  // namespace
}  // namespace calvora::ctl
