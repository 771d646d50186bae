#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace corvane {

// The filter on every password field of the sign-in and change-password screens: drops Chinese
// characters, kana and Korean syllables, and turns Chinese and full-width punctuation into its
// ASCII form, so a password typed with a Chinese input method still means what it shows.
class PasswordInputFormatter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  struct Edit {
    QString text;
    int caret = 0;
    bool operator==(const Edit&) const = default;
  };

  using QObject::QObject;

  // The edit as it stands after the filter. `caret` is the caret in `text`; while an input
  // method is composing the edit passes unchanged.
  static Edit format(const QString& text, int caret, bool composing = false);
  // The replacement of one character (a surrogate pair counts as one): empty when dropped.
  static QString _processChar(QStringView character);
  // The punctuation table; none for characters not in it.
  static std::optional<QChar> _cnToEnPunct(QChar c);

  // {text, caret} for QML.
  Q_INVOKABLE QVariantMap apply(const QString& text, int caret, bool composing) const;
};

}  // namespace corvane
