#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <functional>

namespace corvane {

// The slider check before a registration. Local only: nothing is sent anywhere.
class CaptchaScreenModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("opened by the registration screen")
  Q_PROPERTY(double position READ position WRITE setPosition NOTIFY changed)
  Q_PROPERTY(bool verified READ verified NOTIFY changed)
 public:
  static constexpr double kPassPosition = 0.85;

  // `onSuccess` runs once when the slider first reaches the pass position; `onCancel` when the
  // user leaves the check. Either may close (delete) the check.
  CaptchaScreenModel(std::function<void()> onSuccess, std::function<void()> onCancel,
                     QObject* parent = nullptr);

  double position() const { return position_; }
  bool verified() const { return verified_; }

  void setPosition(double position);
  // The refresh button: the slider back to 0, the mark cleared.
  Q_INVOKABLE void refresh();
  // The close button and the backdrop.
  Q_INVOKABLE void cancel();

 Q_SIGNALS:
  void changed();

 private:
  std::function<void()> onSuccess_;
  std::function<void()> onCancel_;
  double position_ = 0.0;
  bool verified_ = false;
};

}  // namespace corvane
