/*
 * Follows a slider and runs the success action once when the position reaches the pass mark;
 * refresh() arms it again.
 */
#include "features/auth/captcha_screen_model.h"

#include <algorithm>

namespace corvane {

CaptchaScreenModel::CaptchaScreenModel(std::function<void()> onSuccess,
                                       std::function<void()> onCancel, QObject* parent)
    : QObject(parent), onSuccess_(std::move(onSuccess)), onCancel_(std::move(onCancel)) {}

void CaptchaScreenModel::setPosition(double position) {
  position_ = std::clamp(position, 0.0, 1.0);
  Q_EMIT changed();
  if (position_ < kPassPosition || verified_) return;
  // Marked before the action runs, so later moves beyond 0.85 only update the position and cannot
  // run it twice.
  verified_ = true;
  Q_EMIT changed();
  // The action closes the check; nothing of it may be touched afterwards.
  if (onSuccess_) onSuccess_();
}

void CaptchaScreenModel::refresh() {
  position_ = 0.0;
  verified_ = false;
  Q_EMIT changed();
}

void CaptchaScreenModel::cancel() {
  if (onCancel_) onCancel_();
}

}  // namespace corvane
