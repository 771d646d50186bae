#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorosignal.h>

#include "core/storage/secure_store.h"

namespace corvane::test {

// Opens for the reads and writes a FlakySecureStore holds back.
class StoreWriteGate : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void opened();
};

// Passes every operation on to a real store, except that the next `failReads` reads and
// `failWrites` writes or removals raise SecureStoreError first, and that the next `holdWrites`
// writes or removals (and `holdReads` reads) wait (a slow keyring) until releaseWrites() (or
// releaseReads()). Counts what reached it.
class FlakySecureStore final : public SecureStore {
 public:
  explicit FlakySecureStore(SecureStore& inner) : inner_(inner) {}

  int failReads = 0;
  int failWrites = 0;
  int reads = 0;
  int writes = 0;
  int holdWrites = 0;
  int heldWrites = 0;  // waiting now
  int holdReads = 0;
  int heldReads = 0;

  void releaseWrites() { Q_EMIT gate_.opened(); }
  void releaseReads() { Q_EMIT readGate_.opened(); }

  QCoro::Task<std::optional<QString>> read(QString key) override {
    if (holdReads > 0) {
      --holdReads;
      ++heldReads;
      co_await qCoro(&readGate_, &StoreWriteGate::opened);
      --heldReads;
    }
    ++reads;
    if (failReads > 0) {
      --failReads;
      throw SecureStoreError("scripted read failure");
    }
    co_return co_await inner_.read(key);
  }
  QCoro::Task<> write(QString key, QString value) override {
    co_await held();
    ++writes;
    if (failWrites > 0) {
      --failWrites;
      throw SecureStoreError("scripted write failure");
    }
    co_await inner_.write(key, value);
  }
  QCoro::Task<> remove(QString key) override {
    co_await held();
    ++writes;
    if (failWrites > 0) {
      --failWrites;
      throw SecureStoreError("scripted remove failure");
    }
    co_await inner_.remove(key);
  }

 private:
  QCoro::Task<> held() {
    if (holdWrites <= 0) co_return;
    --holdWrites;
    ++heldWrites;
    co_await qCoro(&gate_, &StoreWriteGate::opened);
    --heldWrites;
  }

  SecureStore& inner_;
  StoreWriteGate gate_;
  StoreWriteGate readGate_;
};

}  // namespace corvane::test
