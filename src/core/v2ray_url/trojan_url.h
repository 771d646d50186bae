/*
 * Declares the trojan link type, whose fields are filled once at construction and read by its
 * const methods.
 */
#pragma once

#include <QUrl>

#include "core/v2ray_url/v2ray_url.h"

namespace corvane {

// "trojan://password@host:port?params#name".
class TrojanURL : public V2RayURL {
 public:
  explicit TrojanURL(const QString& link);

  QString remark() const override;
  QString address() const override;
  int port() const override;
  Json outbound1() const override;

  const QUrl& uri() const { return uri_; }
  const QString& flow() const { return flow_; }

 private:
  QUrl uri_;
  QString host_;
  QString flow_;
  // Still percent-encoded; none when the link has no "#".
  std::optional<QString> rawFragment_;
};

}  // namespace corvane
