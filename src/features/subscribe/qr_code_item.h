#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

#include <optional>
#include <vector>

namespace corvane {

// The dark modules of a QR code, row by row (true = dark), without the quiet zone.
struct QrMatrix {
  int size = 0;
  std::vector<bool> modules;
  bool at(int x, int y) const { return modules[static_cast<size_t>(y * size + x)]; }
};

// Encodes `text` (UTF-8, medium error correction); none when it is empty or too long for any
// QR code version.
std::optional<QrMatrix> encodeQrCode(const QString& text);

// The code drawn black on white, `modulePx` pixels per module and a quiet zone of `quietModules`
// modules around it; a null image when there is no code.
QImage renderQrCode(const QString& text, int modulePx, int quietModules = 4);

// A QR code of `text` on a white ground, scaled to the item (whole pixels per module where the
// item is large enough, centred).
class QrCodeItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(QrCode)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  // False when the text could not be encoded (nothing but the white ground is drawn).
  Q_PROPERTY(bool valid READ valid NOTIFY textChanged)
 public:
  static constexpr int kQuietModules = 2;

  explicit QrCodeItem(QQuickItem* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  bool valid() const { return matrix_.has_value(); }

  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void textChanged();

 private:
  QString text_;
  std::optional<QrMatrix> matrix_;
};

}  // namespace corvane
