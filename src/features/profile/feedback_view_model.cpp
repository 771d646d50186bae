/*
 * Collects a feedback type, a description and an optional e-mail address, and sends them to the
 * backend. Opening the screen starts a session check, which only raises signedOut_ and doesn't
 * block the form. submit() runs _submit(), which validates the trimmed text, holds submitting_
 * during the call and ends with either submitted_ or error_ set.
 */
#include "features/profile/feedback_view_model.h"

#include <QVariantMap>

#include <array>
#include <utility>

#include "auth/auth_manager.h"
#include "core/api/client_api.h"

namespace corvane {

namespace {

// The order here is the order of the chips; the first text is the code sent to the backend, the
// second the label shown.
constexpr std::array<std::pair<const char16_t*, const char16_t*>, 5> kTypes{{
    {u"connection", u"连接故障"},
    {u"speed", u"速度缓慢"},
    {u"account", u"账号问题"},
    {u"feature", u"功能建议"},
    {u"other", u"其他"},
}};

}  // namespace

FeedbackViewModel::FeedbackViewModel(QObject* parent) : ProfileScreenModel(parent) {}

void FeedbackViewModel::opened() {
  spawn(_checkLogin(), QStringLiteral("FeedbackScreen._checkLogin"));
}

QVariantList FeedbackViewModel::types() {
  QVariantList out;
  for (const auto& [code, label] : kTypes) {
    out.append(QVariantMap{{QStringLiteral("code"), QString::fromUtf16(code)},
                           {QStringLiteral("label"), QString::fromUtf16(label)}});
  }
  return out;
}

void FeedbackViewModel::setDescription(const QString& text) {
  if (text == description_) return;
  description_ = text;
  notify();
}

void FeedbackViewModel::setContactEmail(const QString& text) {
  if (text == contactEmail_) return;
  contactEmail_ = text;
  notify();
}

void FeedbackViewModel::selectType(const QString& code) {
  // Only codes from the table are accepted; an unknown one leaves the earlier choice in place.
  for (const auto& [c, label] : kTypes) {
    if (code == QString::fromUtf16(c)) {
      selectedType_ = code;
      notify();
      return;
    }
  }
}

void FeedbackViewModel::login() {
  push(QStringLiteral("/login"));
}

QCoro::Task<> FeedbackViewModel::_checkLogin() {
  Alive self(this);
  const std::optional<AuthSession> session = co_await s().auth->loadSession();
  if (!self) co_return;
  if (!session) {
    signedOut_ = true;
    notify();
  }
}

void FeedbackViewModel::submit() {
  if (attached()) spawn(_submit(), QStringLiteral("FeedbackScreen._submit"));
}

QCoro::Task<> FeedbackViewModel::_submit() {
  if (!attached() || submitting_) co_return;
  const QString content = description_.trimmed();
  if (content.isEmpty()) {
    error_ = QStringLiteral("请填写反馈内容");
    notify();
    co_return;
  }
  const QString email = contactEmail_.trimmed();
  // Measured in UTF-8 bytes, where a common Chinese character takes 3: with no e-mail, 21845 of
  // them make 65535 bytes and pass, while 21846 make 65538 and are refused.
  if (content.toUtf8().size() + email.toUtf8().size() > kMaxBytes) {
    error_ = kTooLong;
    notify();
    co_return;
  }
  Alive self(this);
  error_.reset();
  submitting_ = true;
  notify();
  try {
    // Arguments as named values: temporaries inside a co_await expression are not safe with
    // this compiler.
    const std::optional<QString> emailArg =
        email.isEmpty() ? std::nullopt : std::optional<QString>(email);
    // An empty address travels as no value, and so does the type when no chip was chosen; neither
    // stops the submission.
    QCoro::Task<ApiResponse<bool>> call = s().api->submitFeedback(content, emailArg, selectedType_);
    const ApiResponse<bool> r = co_await std::move(call);
    if (!self) co_return;
    submitting_ = false;
    if (r.success) {
      submitted_ = true;
    } else {
      // A missing message and an empty one both fall back to the general text.
      error_ = r.message.value_or(QString()).isEmpty() ? QStringLiteral("提交失败") : *r.message;
    }
  } catch (...) {
    if (!self) co_return;
    // Kept as typed: the user may try again.
    submitting_ = false;
    error_ = QStringLiteral("提交失败");
    record(QStringLiteral("FeedbackScreen._submit"), QStringLiteral("feedback_screen"),
           describe(std::current_exception()));
  }
  notify();
}

}  // namespace corvane
