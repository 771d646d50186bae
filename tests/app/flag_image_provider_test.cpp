#include <QColor>
#include <QImage>
#include <QQmlComponent>
#include <QQuickItem>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include "app/flag_image_provider.h"
#include "app/main_window.h"
#include "core/utils/region_table.h"

namespace corvane {
namespace {

bool isRed(const QColor& c) {
  return c.red() > 180 && c.green() < 80 && c.blue() < 80;
}

// Flags come from the bundled SVGs at the size QML asks for; a code without a flag gives the
// grey placeholder of the same size.
TEST(FlagImageProvider, DrawsBundledFlagsAtTheRequestedSize) {
  FlagImageProvider provider;
  struct Case {
    QString id;
    QSize requested;
    QSize expected;
  };
  const Case cases[] = {{"CN", {60, 45}, {60, 45}},
                        {"us", {32, 24}, {32, 24}},
                        {"HK", {40, 0}, {40, 30}},
                        {"hk", {}, FlagImageProvider::kDefaultSize},
                        {"JP", {100000, 75000}, {1024, 768}}};
  for (const Case& c : cases) {
    QSize size;
    const QImage image = provider.requestImage(c.id, &size, c.requested);
    ASSERT_FALSE(image.isNull()) << c.id.toStdString();
    EXPECT_EQ(image.size(), c.expected) << c.id.toStdString();
    EXPECT_EQ(size, c.expected);
  }
  QSize size;
  // China and Hong Kong are red where the stars and the flower are not.
  EXPECT_TRUE(isRed(provider.requestImage("CN", &size, {60, 45}).pixelColor(55, 40)));
  EXPECT_TRUE(isRed(provider.requestImage("HK", &size, {60, 45}).pixelColor(2, 2)));
  // The United States: blue canton, red top stripe at the right.
  const QImage us = provider.requestImage("US", &size, {76, 40});
  EXPECT_GT(us.pixelColor(3, 3).blue(), 80);
  EXPECT_LT(us.pixelColor(3, 3).red(), 100);
  EXPECT_TRUE(isRed(us.pixelColor(70, 1)));
}

// Every country the client can name has its flag in the build, in a form the renderer reads.
TEST(FlagImageProvider, BundlesAFlagForEveryRegionCode) {
  for (std::string_view row : kRegionTable) {
    const QString code = QString::fromLatin1(row.data(), 2);
    const QString path = FlagImageProvider::flagResourcePath(code);
    ASSERT_FALSE(path.isEmpty()) << code.toStdString();
    EXPECT_TRUE(QSvgRenderer(path).isValid()) << code.toStdString();
  }
}

TEST(FlagImageProvider, UnknownOrMalformedCodesGiveThePlaceholder) {
  FlagImageProvider provider;
  QSize size;
  const QImage placeholder = provider.requestImage("ZZ", &size, {30, 20});
  ASSERT_FALSE(placeholder.isNull());
  EXPECT_EQ(placeholder.size(), QSize(30, 20));
  EXPECT_EQ(size, QSize(30, 20));
  for (const QString id : {"", "C", "CHN", "../cn", "c1"}) {
    const QImage image = provider.requestImage(id, &size, {30, 20});
    EXPECT_EQ(image, placeholder) << id.toStdString();
  }
  EXPECT_TRUE(FlagImageProvider::flagResourcePath("ZZ").isEmpty());
  EXPECT_EQ(FlagImageProvider::flagResourcePath(" Cn "), QStringLiteral(":/flags/cn.svg"));
}

// QML of the client's window reaches the flags by URL.
TEST(FlagImageProvider, TheWindowsEngineServesFlagsToQml) {
  MainWindow window;
  ASSERT_TRUE(window.ensureInitialized());
  QQmlComponent component(window.engine());
  component.setData(R"(import QtQuick
Image { source: "image://flag/CN"; sourceSize.width: 40 })",
                    QUrl());
  std::unique_ptr<QObject> image(component.create());
  ASSERT_TRUE(image) << component.errorString().toStdString();
  EXPECT_EQ(image->property("status").toInt(), 1);  // Image.Ready
  EXPECT_EQ(image->property("implicitWidth").toReal(), 40.0);
  EXPECT_EQ(image->property("implicitHeight").toReal(), 30.0);
}

}  // namespace
}  // namespace corvane
