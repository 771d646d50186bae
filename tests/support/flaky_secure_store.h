#pragma once

#include <QString>

#include "core/storage/secure_store.h"

namespace corvane::test {

// Passes every operation on to a real store, except that the next `failReads` reads and
// `failWrites` writes or removals raise SecureStoreError first. Counts what reached it.
class FlakySecureStore final : public SecureStore {
 public:
  explicit FlakySecureStore(SecureStore& inner) : inner_(inner) {}

  int failReads = 0;
  int failWrites = 0;
  int reads = 0;
  int writes = 0;

  QCoro::Task<std::optional<QString>> read(QString key) override {
    ++reads;
    if (failReads > 0) {
      --failReads;
      throw SecureStoreError("scripted read failure");
    }
    co_return co_await inner_.read(key);
  }
  QCoro::Task<> write(QString key, QString value) override {
    ++writes;
    if (failWrites > 0) {
      --failWrites;
      throw SecureStoreError("scripted write failure");
    }
    co_await inner_.write(key, value);
  }
  QCoro::Task<> remove(QString key) override {
    ++writes;
    if (failWrites > 0) {
      --failWrites;
      throw SecureStoreError("scripted remove failure");
    }
    co_await inner_.remove(key);
  }

 private:
  SecureStore& inner_;
};

}  // namespace corvane::test
