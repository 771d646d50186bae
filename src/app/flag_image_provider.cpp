#include "app/flag_image_provider.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace corvane {
namespace {

// Flags are small; a mistaken binding must not allocate a huge image.
constexpr int kMaxSide = 1024;

// A requested size with one side left out keeps the flags' 4:3 shape.
QSize targetSize(const QSize& requested) {
  const qint64 w = requested.width();
  const qint64 h = requested.height();
  QSizeF size = FlagImageProvider::kDefaultSize;
  if (w > 0 && h > 0) {
    size = QSizeF(w, h);
  } else if (w > 0) {
    size = QSizeF(w, w * 3 / 4);
  } else if (h > 0) {
    size = QSizeF(h * 4 / 3, h);
  }
  if (size.width() > kMaxSide || size.height() > kMaxSide) {
    size = size.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio);
  }
  return QSize(qMax(1, int(size.width())), qMax(1, int(size.height())));
}

QImage placeholder(const QSize& size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(0xC9, 0xCE, 0xD6));
  QPainter painter(&image);
  painter.setPen(QColor(0x9A, 0xA1, 0xAC));
  painter.drawRect(QRect(QPoint(0, 0), size - QSize(1, 1)));
  return image;
}

}  // namespace

FlagImageProvider::FlagImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QString FlagImageProvider::flagResourcePath(const QString& code) {
  const QString lower = code.trimmed().toLower();
  // Only two letters reach the resource path, so an id can never name another file.
  const bool twoLetters = lower.size() == 2 && lower[0] >= u'a' && lower[0] <= u'z' &&
                          lower[1] >= u'a' && lower[1] <= u'z';
  if (!twoLetters) return {};
  const QString path = QStringLiteral(":/flags/%1.svg").arg(lower);
  return QFile::exists(path) ? path : QString();
}

QImage FlagImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  const QSize target = targetSize(requestedSize);
  if (size) *size = target;
  const QString path = flagResourcePath(id);
  if (path.isEmpty()) return placeholder(target);
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) return placeholder(target);
  QImage image(target, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

}  // namespace corvane
