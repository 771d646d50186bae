#pragma once

#include <QUrl>

#include "core/v2ray_url/v2ray_url.h"

namespace corvane {

// The credentials and server of a VLESS link whose whole authority is one base64 token
// ("[method:]uuid@host:port").
struct DecodedAuthority {
  QString host;
  int port = 443;
  QString userId;
  std::optional<QString> method;
};

// "vless://uuid@host:port?params#name", or the base64 authority form.
class VlessURL : public V2RayURL {
 public:
  explicit VlessURL(const QString& link);

  QString remark() const override;
  QString address() const override;
  int port() const override;
  Json outbound1() const override;

  const QUrl& uri() const { return uri_; }
  // Set when the link is in the base64 authority form.
  const std::optional<DecodedAuthority>& decodedAuthority() const { return decoded_; }

 private:
  QUrl uri_;
  QString host_;
  std::optional<DecodedAuthority> decoded_;
  QString userId_;
  QString encryption_;
  QString flow_;
  std::optional<QString> rawFragment_;
  std::optional<QString> encodedRemarks_;
};

}  // namespace corvane
