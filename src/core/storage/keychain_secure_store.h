#pragma once

#include "core/storage/secure_store.h"

namespace corvane {

// SecureStore on Qt6Keychain: the Secret Service on Linux (through libsecret), the Credential
// Store on Windows. Entries live under one service name, so the client and corvanectl, which
// use the same name, share them. The keychain's insecure plain-file fallback stays off.
class KeychainSecureStore final : public SecureStore {
 public:
  // The service name the client and corvanectl share.
  static constexpr const char* kDefaultService = "Corvane";

  explicit KeychainSecureStore(QString service = QString::fromLatin1(kDefaultService));

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;

  const QString& service() const { return service_; }

 private:
  QString service_;
};

}  // namespace corvane
