/*
 * Turns text into a QR code and paints it, either into an image or as a Quick item. Both ways go
 * through encodeQrCode() for the module matrix and drawModules() for the dark squares; the callers
 * paint the white ground and leave the quiet zone, which the matrix does not include.
 */
#include "features/subscribe/qr_code_item.h"

#include <QPainter>

#include <qrcodegen.hpp>

#include <cmath>
#include <stdexcept>

namespace corvane {

std::optional<QrMatrix> encodeQrCode(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QByteArray utf8 = text.toUtf8();
  const std::vector<std::uint8_t> bytes(utf8.begin(), utf8.end());
  try {
    const qrcodegen::QrCode code =
        qrcodegen::QrCode::encodeBinary(bytes, qrcodegen::QrCode::Ecc::MEDIUM);
    QrMatrix m;
    m.size = code.getSize();
    // Stored row by row, as QrMatrix::at() reads it: with 21 modules a side there are 441 entries,
    // and x=2, y=1 is entry 23.
    m.modules.resize(static_cast<size_t>(m.size * m.size));
    for (int y = 0; y < m.size; ++y) {
      for (int x = 0; x < m.size; ++x)
        m.modules[static_cast<size_t>(y * m.size + x)] = code.getModule(x, y);
    }
    return m;
  } catch (const qrcodegen::data_too_long&) {
    return std::nullopt;
  }
}

namespace {

void drawModules(QPainter& painter, const QrMatrix& m, const QRectF& area) {
  const qreal module = area.width() / m.size;
  // A pen would draw outlines beyond the module's own square.
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  for (int y = 0; y < m.size; ++y) {
    for (int x = 0; x < m.size; ++x) {
      if (m.at(x, y)) {
        painter.drawRect(QRectF(area.left() + x * module, area.top() + y * module, module, module));
      }
    }
  }
}

}  // namespace

QImage renderQrCode(const QString& text, int modulePx, int quietModules) {
  const std::optional<QrMatrix> m = encodeQrCode(text);
  if (!m || modulePx < 1) return QImage();
  // The quiet zone counts on both sides: 21 modules, 4 quiet and 10 px give (21 + 8) * 10 = 290
  // px, with the code starting at 40.
  const int side = (m->size + 2 * quietModules) * modulePx;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  const int margin = quietModules * modulePx;
  drawModules(painter, *m, QRectF(margin, margin, m->size * modulePx, m->size * modulePx));
  return image;
}

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(false);
}

void QrCodeItem::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // Encoded before the signal, because valid is also announced by textChanged.
  matrix_ = encodeQrCode(text_);
  Q_EMIT textChanged();
  update();
}

void QrCodeItem::paint(QPainter* painter) {
  const qreal side = std::min(width(), height());
  const QRectF ground((width() - side) / 2, (height() - side) / 2, side, side);
  painter->fillRect(ground, Qt::white);
  if (!matrix_) return;
  const int modules = matrix_->size + 2 * kQuietModules;
  // Whole pixels per module keep the edges sharp for a camera; tiny items use fractions.
  qreal modulePx = std::floor(side / modules);
  if (modulePx < 1) modulePx = side / modules;
  // A 110 px square with 21 modules has 110 / 25 = 4.4, so 4 px each and a code of 84 px. Centring
  // turns the rounding remainder into extra white margin, 13 px a side.
  const qreal codeSide = modulePx * matrix_->size;
  const QRectF area(ground.center().x() - codeSide / 2, ground.center().y() - codeSide / 2,
                    codeSide, codeSide);
  drawModules(*painter, *matrix_, area);
}

}  // namespace corvane
