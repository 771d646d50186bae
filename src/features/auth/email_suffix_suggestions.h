#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace corvane {

// The e-mail suffix suggestions under an e-mail field: recomputed from the field's text and,
// when the bar follows it, the field's focus.
class EmailSuffixSuggestions : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
  Q_PROPERTY(bool followsFocus READ followsFocus WRITE setFollowsFocus NOTIFY changed)
  Q_PROPERTY(bool fieldFocused READ fieldFocused WRITE setFieldFocused NOTIFY changed)
  Q_PROPERTY(QStringList suggestions READ suggestions NOTIFY changed)
 public:
  // Widely used free mail services, in the order offered.
  static constexpr std::array<QStringView, 7> kSuffixes{u"@qq.com",      u"@163.com", u"@gmail.com",
                                                        u"@outlook.com", u"@126.com", u"@sina.com",
                                                        u"@foxmail.com"};

  using QObject::QObject;

  // The suffixes to offer for `text`; `fieldFocused` counts only when the bar follows a focus.
  static QStringList suggestionsFor(const QString& text, bool followsFocus, bool fieldFocused);
  // The address a taken suffix makes of `text`; none when there is no local part.
  static std::optional<QString> complete(const QString& text, const QString& suffix);

  QString text() const { return text_; }
  void setText(const QString& text);
  bool followsFocus() const { return followsFocus_; }
  void setFollowsFocus(bool on);
  bool fieldFocused() const { return fieldFocused_; }
  void setFieldFocused(bool on);
  QStringList suggestions() const { return suggestions_; }

  // The completed address, or an empty text when nothing happens.
  Q_INVOKABLE QString take(const QString& suffix) const {
    return complete(text_, suffix).value_or(QString());
  }

 Q_SIGNALS:
  void changed();

 private:
  void recompute();

  QString text_;
  bool followsFocus_ = false;
  bool fieldFocused_ = false;
  QStringList suggestions_;
};

}  // namespace corvane
