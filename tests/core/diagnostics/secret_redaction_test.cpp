#include <QFile>
#include <QNetworkAccessManager>
#include <QSettings>

#include <gtest/gtest.h>

#include "app/error_reporting.h"
#include "backend_double.h"
#include "core/api/http_client.h"
#include "core/diagnostics/app_diagnostic_log.h"
#include "core/storage/app_preferences.h"
#include "manual_clock.h"
#include "temp_env.h"

using namespace corvane;
using corvane::test::BackendDouble;
using corvane::test::ScriptedReply;
using Json = nlohmann::ordered_json;

namespace {

QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

const char* const kSecrets[] = {
    "sk-access-1111",     // bearer token in a request header
    "sk-refresh-2222",    // refresh token in a request body
    "hunter2-pass-3333",  // password in a request body
    "sk-issued-4444",     // token fields in a response body
    "sk-issued-5555",
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI2NjY2In0.c2lnNjY2Ng",  // a bare JWT
};

// Every path by which a backend failure or an escaped error reaches the diagnostic log is fed
// known secrets; none of them may show up in the ring, the log file or the export.
TEST(SecretRedactionTest, NoSecretReachesRingFileOrExport) {
  corvane::test::TempEnv env;
  corvane::test::ManualClock clock;
  AppPreferences prefs(std::make_unique<QSettings>(env.path("prefs.ini"), QSettings::IniFormat),
                       clock);
  AppDiagnosticLog log(prefs, clock, {env.path("support"), env.path("exports")});
  log.setFileLogEnabled(true);

  // Wired as main() wires it.
  LastChanceHandler handler;
  handler.setRecorder([&log](const QString& error, const QString& stack, const QString& source) {
    log.recordZoneError(error, stack, source);
  });
  handler.setFrameworkRecorder(
      [&log](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        log.recordFrameworkDetails(FrameworkErrorReport::fromQtMessage(type, context, message));
      });
  handler.installFrameworkHook();

  // 1. A backend failure whose request and response carry tokens.
  BackendDouble server(&clock);
  ASSERT_TRUE(server.start());
  server.on("POST", "/api/client/auth/refresh",
            ScriptedReply::json(500, {{"message", "token rotated"},
                                      {"accessToken", kSecrets[3]},
                                      {"refresh_token", kSecrets[4]},
                                      {"debug", kSecrets[5]}}));
  QNetworkAccessManager network;
  HttpClient client(network, clock, HttpClientOptions{server.baseUrl()});
  HttpRequest request;
  request.method = "POST";
  request.path = "/api/client/auth/refresh";
  request.setHeader("Authorization", QByteArray("Bearer ") + kSecrets[0]);
  request.body = Json{{"refreshToken", kSecrets[1]}, {"password", kSecrets[2]}};
  try {
    corvane::test::waitFor(client.send(request));
    FAIL() << "the double answers 500";
  } catch (const HttpFailure& failure) {
    log.record("refresh failed", "AuthRuntimeFlags", QString::fromUtf8(failure.what()));
    // What a careless caller might add: the raw request and response.
    QString headers;
    for (const auto& [name, value] : failure.request().headers) {
      headers += QString::fromUtf8(name + ": " + value) + '\n';
    }
    log.record("request headers", "ClientApi", headers);
    log.record("request body", "ClientApi", QString::fromStdString(failure.request().body->dump()));
    log.record(QString::fromStdString(failure.response()->body.dump()), "ClientApi");
  }
  ASSERT_EQ(server.requests().at(0).header("Authorization"), QByteArray("Bearer ") + kSecrets[0])
      << "the token did go over the wire";

  // 2. Errors that escape to the start-up handlers, and a framework warning.
  bool thrown = false;
  spawnDetached([](bool& flag) -> QCoro::Task<> {
    flag = true;
    throw std::runtime_error(std::string("refresh failed: Authorization: Bearer ") + kSecrets[0] +
                             " body {\"refreshToken\":\"" + kSecrets[1] + "\"}");
    co_return;
  }(thrown));
  ASSERT_TRUE(thrown);
  handler.handle(
      std::make_exception_ptr(std::runtime_error(std::string("login: password=") + kSecrets[2])),
      QString::fromLatin1(kLabelStartup));
  qWarning("QNetworkReply: access_token=%s", kSecrets[3]);

  const QString ring = log.exportRingCopy().join('\n');
  const QString file = readAll(*log.logFilePath());
  const QString exported = readAll(log.writeExportFile());
  ASSERT_TRUE(ring.contains("[redacted]")) << ring.toStdString();
  ASSERT_TRUE(ring.contains("[guarded start-up scope]"));
  ASSERT_TRUE(ring.contains("[last-chance handler (detached task)]"));
  for (const char* secret : kSecrets) {
    EXPECT_FALSE(ring.contains(secret)) << secret << " in the ring:\n" << ring.toStdString();
    EXPECT_FALSE(file.contains(secret)) << secret << " in the file";
    EXPECT_FALSE(exported.contains(secret)) << secret << " in the export";
  }
}

}  // namespace
