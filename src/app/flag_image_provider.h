#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

namespace corvane {

// Country flags for QML, keyed by ISO 3166-1 alpha-2 code in any case: "image://flag/CN".
// Flags are the bundled 4:3 SVGs (qrc:/flags/<code>.svg), drawn at the requested size; a code
// without a bundled flag gives a plain grey placeholder of the same size, so layouts never
// jump.
class FlagImageProvider : public QQuickImageProvider {
 public:
  static constexpr const char* kProviderId = "flag";
  // Used when QML asks for no size; flags are 4:3.
  static constexpr QSize kDefaultSize{64, 48};

  FlagImageProvider();

  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  // The bundled flag's resource path for a code, or an empty text when there is none.
  static QString flagResourcePath(const QString& code);
};

}  // namespace corvane
