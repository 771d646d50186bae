#pragma once

#include "core/v2ray_url/v2ray_url.h"

namespace corvane {

// "vmess://" + base64 of a JSON object (the v2rayN share format).
class VmessURL : public V2RayURL {
 public:
  explicit VmessURL(const QString& link);

  QString remark() const override;
  QString address() const override;
  int port() const override;
  Json outbound1() const override;

  // The JSON object decoded from the link body.
  const Json& rawConfig() const { return rawConfig_; }

 private:
  Json rawConfig_;
};

}  // namespace corvane
