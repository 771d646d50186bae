// The pay screen's QR code read back by a real decoder (zbar): it must carry exactly the text
// it was drawn from, also as the screen item draws it.
#include <QtQml/qqmlextensionplugin.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>
#include <zbar.h>

#include <memory>
#include <string>
#include <vector>

#include "features/subscribe/qr_code_item.h"
#include "temp_env.h"

// The item's QML module, linked statically.
Q_IMPORT_QML_PLUGIN(Corvane_Features_SubscribePlugin)

namespace corvane::test {
namespace {

// Every QR code zbar finds in `image`, as UTF-8 texts.
std::vector<std::string> decode(const QImage& image) {
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  std::vector<unsigned char> pixels;
  pixels.reserve(static_cast<size_t>(grey.width() * grey.height()));
  for (int y = 0; y < grey.height(); ++y) {
    const uchar* line = grey.constScanLine(y);
    pixels.insert(pixels.end(), line, line + grey.width());
  }
  zbar::ImageScanner scanner;
  scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  // The bytes as they are, without guessing a legacy text encoding.
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  zbar::Image frame(static_cast<unsigned>(grey.width()), static_cast<unsigned>(grey.height()),
                    "Y800", pixels.data(), pixels.size());
  scanner.scan(frame);
  std::vector<std::string> out;
  for (auto s = frame.symbol_begin(); s != frame.symbol_end(); ++s) out.push_back(s->get_data());
  frame.set_data(nullptr, 0);
  return out;
}

TEST(QrCode, DecodesToExactlyThePayUrl) {
  const std::vector<QString> texts = {
      QStringLiteral(
          "https://pay.example.com/pay/ord-8fK2mQ9xZ1aB7cD3eF5g?amount=30.00&sign=a%2Bb"),
      QStringLiteral("TXYZabcdefghijkmnopqrstuvwxyz12345"),
      // A channel's raw text with characters beyond ASCII.
      QStringLiteral("wxp://f2f0支付-会话-s1")};
  for (const QString& text : texts) {
    const QImage image = renderQrCode(text, 4);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(decode(image), std::vector<std::string>{text.toStdString()}) << text.toStdString();
  }
}

TEST(QrCode, NothingToDrawForEmptyOrOversizedText) {
  EXPECT_FALSE(encodeQrCode(QString()));
  EXPECT_TRUE(renderQrCode(QString(), 4).isNull());
  EXPECT_FALSE(encodeQrCode(QString(4000, QLatin1Char('x')))) << "beyond the largest version";
}

// The item as the pay screen lays it out (160 logical pixels on a white ground).
TEST(QrCode, ScreenItemDrawsADecodableCode) {
  qputenv("QT_QUICK_BACKEND", "software");
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
import Corvane.Features.Subscribe
Window {
    width: 200; height: 200; visible: true; color: "white"
    QrCode { objectName: "qr"; x: 20; y: 20; width: 160; height: 160
             text: "https://127.0.0.1:8443/pay/ord-abc123" }
})",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_TRUE(window);
  auto* item = window->findChild<QrCodeItem*>(QStringLiteral("qr"));
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->valid());
  ASSERT_TRUE(spinUntil([&] { return window->isExposed(); }, 5000));
  const QImage shot = window->grabWindow();
  EXPECT_EQ(decode(shot), std::vector<std::string>{"https://127.0.0.1:8443/pay/ord-abc123"});
}

}  // namespace
}  // namespace corvane::test
