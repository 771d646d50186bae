#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/single_instance.h"
#include "core/time/system_clock.h"
#include "temp_env.h"

using corvane::SingleInstanceGuard;
using corvane::test::spinUntil;
using corvane::test::TempEnv;

namespace {

QString clientPath() { return QStringLiteral(CORVANE_BIN_DIR "/corvane"); }

TEST(SingleInstanceMessageTest, DecodesOnlyJsonArraysOfStrings) {
  struct Case {
    QByteArray bytes;
    std::optional<QStringList> args;
  };
  const std::vector<Case> cases{
      {R"(["--auto-connect-on-launch","x"])", QStringList{"--auto-connect-on-launch", "x"}},
      {"[]", QStringList{}},
      {R"(["中文"])", QStringList{"中文"}},
      {"", std::nullopt},
      {"null", std::nullopt},
      {R"({"a":1})", std::nullopt},
      {R"(["a",1])", std::nullopt},
      {R"(["a",null])", std::nullopt},
      {R"(["a")", std::nullopt},
      {"\xff\xfe[", std::nullopt},
      // Nested lists are refused by the bounded parse before anything is built.
      {R"([["a"]])", std::nullopt},
      {QByteArray(100000, '[') + QByteArray(100000, ']'), std::nullopt},
      {"[\"" + QByteArray(SingleInstanceGuard::kMaxMessageBytes, 'a') + "\"]", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SingleInstanceGuard::decodeMessage(c.bytes), c.args)
        << c.bytes.left(40).toStdString();
  }
  const QStringList round{"a b", "\"q\"", ""};
  EXPECT_EQ(SingleInstanceGuard::decodeMessage(SingleInstanceGuard::encodeMessage(round)), round);
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  bool send(const QByteArray& bytes) {
    QLocalSocket s;
    s.connectToServer(SingleInstanceGuard::serverName("dezezidade"));
    if (!s.waitForConnected(2000)) return false;
    s.write(bytes);
    s.waitForBytesWritten(2000);
    s.disconnectFromServer();
    return true;
  }

  TempEnv env_;
  corvane::SystemClock clock_;
};

TEST_F(SingleInstanceTest, OnlyOneHolderAtATimeAndTheKeyIsFreedWithIt) {
  auto first = std::make_unique<SingleInstanceGuard>(clock_);
  ASSERT_TRUE(first->tryBecomePrimary());
  SingleInstanceGuard second(clock_);
  EXPECT_FALSE(second.tryBecomePrimary());
  first.reset();
  SingleInstanceGuard third(clock_);
  EXPECT_TRUE(third.tryBecomePrimary());
}

TEST_F(SingleInstanceTest, SocketIsPrivateToTheUser) {
  SingleInstanceGuard guard(clock_);
  ASSERT_TRUE(guard.tryBecomePrimary());
  const QFileInfo socket(SingleInstanceGuard::serverName("dezezidade"));
  ASSERT_TRUE(socket.exists());
  EXPECT_EQ(socket.absolutePath(), env_.path("runtime"));
  EXPECT_FALSE(socket.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther |
                                       QFileDevice::ReadGroup | QFileDevice::WriteGroup));
}

TEST_F(SingleInstanceTest, SecondLaunchHandsItsArgumentsOverAndExitsZero) {
  SingleInstanceGuard guard(clock_);
  ASSERT_TRUE(guard.tryBecomePrimary());
  QSignalSpy received(&guard, &SingleInstanceGuard::messageReceived);

  QProcess second;
  second.start(clientPath(), {"--auto-connect-on-launch", "extra arg"});
  ASSERT_TRUE(second.waitForStarted(5000));
  ASSERT_TRUE(spinUntil([&] { return second.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);

  ASSERT_TRUE(spinUntil([&] { return received.count() == 1; }));
  EXPECT_EQ(received.at(0).at(0).toStringList(),
            (QStringList{"--auto-connect-on-launch", "extra arg"}));
}

TEST_F(SingleInstanceTest, MalformedAndOversizedMessagesAreIgnored) {
  SingleInstanceGuard guard(clock_);
  ASSERT_TRUE(guard.tryBecomePrimary());
  QSignalSpy received(&guard, &SingleInstanceGuard::messageReceived);

  QByteArray huge = "[\"";
  huge += QByteArray(SingleInstanceGuard::kMaxMessageBytes + 10, 'a');
  huge += "\"]";
  for (const QByteArray& garbage :
       {QByteArray("not json"), QByteArray("[1,2,3]"), QByteArray("\x00\x01\x02", 3), huge}) {
    ASSERT_TRUE(send(garbage));
  }
  ASSERT_TRUE(send(R"(["--after-garbage"])"));
  ASSERT_TRUE(spinUntil([&] { return received.count() >= 1; }));
  spinUntil([] { return false; }, 200);
  ASSERT_EQ(received.count(), 1);
  EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{"--after-garbage"});
}

class TwoProcessTest : public SingleInstanceTest {
 protected:
  void startFirst() {
    first_.setProcessChannelMode(QProcess::ForwardedChannels);
    first_.start(clientPath(), {});
    ASSERT_TRUE(first_.waitForStarted(5000));
    ASSERT_TRUE(spinUntil(
        [] { return QFileInfo::exists(SingleInstanceGuard::serverName("dezezidade")); }, 20000))
        << "the first client never started listening";
  }
  void TearDown() override {
    if (first_.state() != QProcess::NotRunning) {
      first_.kill();
      first_.waitForFinished(5000);
    }
  }
  QProcess first_;
};

TEST_F(TwoProcessTest, ForwardedUninstallCleanupEndsTheRunningClient) {
  startFirst();
  QProcess second;
  second.start(clientPath(), {"--uninstall-cleanup"});
  ASSERT_TRUE(spinUntil([&] { return second.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(second.exitCode(), 0);
  ASSERT_TRUE(spinUntil([&] { return first_.state() == QProcess::NotRunning; }, 20000))
      << "the running client did not shut down";
  EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first_.exitCode(), 0);
}

TEST_F(TwoProcessTest, PlainSecondLaunchLeavesTheFirstRunning) {
  startFirst();
  QProcess second;
  second.start(clientPath(), {"--auto-connect-on-launch"});
  ASSERT_TRUE(spinUntil([&] { return second.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(second.exitCode(), 0);
  spinUntil([] { return false; }, 300);
  EXPECT_EQ(first_.state(), QProcess::Running);
}

TEST_F(SingleInstanceTest, UninstallCleanupWithNoClientRunningExitsZero) {
  QProcess p;
  p.start(clientPath(), {"--uninstall-cleanup"});
  ASSERT_TRUE(spinUntil([&] { return p.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

}  // namespace
