#include "core/storage/keychain_secure_store.h"

#include <qt6keychain/keychain.h>

#include <memory>

#include <qcoro/qcorosignal.h>

namespace corvane {
namespace {

// Jobs are released with deleteLater: the coroutine resumes from inside the job's own
// finished() emission.
struct LaterDeleter {
  void operator()(QObject* object) const { object->deleteLater(); }
};

template <typename JobT>
std::unique_ptr<JobT, LaterDeleter> makeJob(const QString& service, const QString& key) {
  std::unique_ptr<JobT, LaterDeleter> job(new JobT(service));
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(key);
  return job;
}

// Runs the job and waits for it. The error text names the operation and the key, never a value.
QCoro::Task<QKeychain::Error> run(QKeychain::Job* job) {
  // A job that fails at once reports from inside start(), before anyone could wait for it.
  bool finished = false;
  QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
  job->start();
  if (!finished) co_await qCoro(job, &QKeychain::Job::finished);
  co_return job->error();
}

[[noreturn]] void fail(const char* operation, const QString& key, const QKeychain::Job& job) {
  throw SecureStoreError(QStringLiteral("encrypted store: %1 of \"%2\" failed (%3): %4")
                             .arg(QLatin1String(operation), key)
                             .arg(static_cast<int>(job.error()))
                             .arg(job.errorString())
                             .toStdString());
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
  auto job = makeJob<QKeychain::ReadPasswordJob>(service_, key);
  const QKeychain::Error error = co_await run(job.get());
  if (error == QKeychain::EntryNotFound) co_return std::nullopt;
  if (error != QKeychain::NoError) fail("read", key, *job);
  co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value) {
  auto job = makeJob<QKeychain::WritePasswordJob>(service_, key);
  job->setTextData(value);
  const QKeychain::Error error = co_await run(job.get());
  if (error != QKeychain::NoError) fail("write", key, *job);
}

QCoro::Task<> KeychainSecureStore::remove(QString key) {
  auto job = makeJob<QKeychain::DeletePasswordJob>(service_, key);
  const QKeychain::Error error = co_await run(job.get());
  if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) fail("delete", key, *job);
}

}  // namespace corvane
