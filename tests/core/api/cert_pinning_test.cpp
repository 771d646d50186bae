/*
 * Runs the HTTP client against a local TLS server whose certificate no authority signed, so a
 * request succeeds only if the pin list names that certificate. The fingerprint and matching
 * functions are then checked directly, without a connection.
 */
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "backend_double.h"
#include "core/api/cert_pinning.h"
#include "core/api/http_client.h"
#include "manual_clock.h"
#include "temp_env.h"

using namespace corvane;
using corvane::test::BackendDouble;
using corvane::test::ScriptedReply;
using corvane::test::TestCertificate;

namespace {

// A real TLS server with a self-signed certificate: it fails normal validation, so only the
// pin list decides.
TEST(CertPinningTest, SelfSignedServerIsAcceptedOnlyWhenPinned) {
  corvane::test::ManualClock clock;
  BackendDouble server(&clock);
  ASSERT_TRUE(server.startTls());
  server.on("GET", "/api/brand", ScriptedReply::json({{"name", "Corvane"}}));
  const QString pin = TestCertificate::selfSigned().sha256Hex;
  // SHA-256 gives 32 bytes, hence 64 hex digits. The made-up pin of 64 letters 'a' has the same
  // length, so it fails on its value and not on its form.
  ASSERT_EQ(pin.size(), 64);

  struct Case {
    const char* name;
    QStringList pins;
    bool accepted;
  };
  const Case cases[] = {
      {"no pins", {}, false},
      {"blank pins only", {"", "   "}, false},
      {"another certificate's pin", {QString(64, 'a')}, false},
      {"its pin", {pin}, true},
      {"its pin in upper case, second slot", {"", pin.toUpper()}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh manager per case: an accepted connection must not be reused by the next case.
    QNetworkAccessManager network;
    auto client = createHttpClient(HttpClientContext{&network, &clock, c.pins}, server.baseUrl());
    // The server is shared by the cases and its count keeps growing, so each case compares with
    // its own starting count.
    const int before = server.requestCount();
    try {
      const HttpResponse r = corvane::test::waitFor(client->get("/api/brand"));
      // Reached only when a response arrived, so a case that should be rejected fails here.
      EXPECT_TRUE(c.accepted);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(server.requestCount(), before + 1);
    } catch (const HttpFailure& f) {
      EXPECT_FALSE(c.accepted) << f.what();
      EXPECT_EQ(f.kind(), HttpFailureKind::CertificateRejected);
      EXPECT_EQ(server.requestCount(), before) << "nothing is sent over a rejected connection";
    }
  }
}

TEST(CertPinningTest, FingerprintIsLowercaseSha256OfTheDerEncoding) {
  const TestCertificate& cert = TestCertificate::selfSigned();
  EXPECT_EQ(certificateSha256Hex(cert.certificate), cert.sha256Hex);
  EXPECT_TRUE(certificateMatchesPins(cert.certificate, {" " + cert.sha256Hex.toUpper() + " "}));
  EXPECT_FALSE(certificateMatchesPins(cert.certificate, {}));
  // A null certificate must match nothing, even with a valid pin in the list.
  EXPECT_FALSE(certificateMatchesPins(QSslCertificate(), {cert.sha256Hex}));
}

}  // namespace
