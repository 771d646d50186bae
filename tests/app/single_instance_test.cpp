/*
 * Tests the single-instance guard at three depths: its message format as plain functions, the
 * guard object inside this process, and real client processes started from the build directory.
 * The holder of the key listens on a local socket, and a later launch sends its arguments there as
 * a JSON array and exits with 0. The tests wait by turning the event loop, because the guard under
 * test and the process watchers live in this same process.
 */
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/single_instance.h"
#include "core/time/system_clock.h"
#include "temp_env.h"

using corvane::SingleInstanceGuard;
using corvane::test::spinUntil;
using corvane::test::TempEnv;

namespace {

// The literals are joined at compile time, so CORVANE_BIN_DIR has to be defined as a quoted
// string.
QString clientPath() { return QStringLiteral(CORVANE_BIN_DIR "/corvane"); }

TEST(SingleInstanceMessageTest, DecodesOnlyJsonArraysOfStrings) {
  struct Case {
    QByteArray bytes;
    std::optional<QStringList> args;
  };
  // An empty array is a valid message without arguments and must stay distinct from nullopt, which
  // means refused. The last case is well-formed JSON of kMaxMessageBytes letters plus four bytes
  // of brackets and quotes, so only its size speaks against it.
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
  // A space, quotes and an empty argument are what a plain joined command line would lose.
  const QStringList round{"a b", "\"q\"", ""};
  EXPECT_EQ(SingleInstanceGuard::decodeMessage(SingleInstanceGuard::encodeMessage(round)), round);
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Plays a later launch from inside this process. True means only that the connection was made;
  // whether the guard accepts the message is for the caller to check.
  bool send(const QByteArray& bytes) {
    QLocalSocket s;
    s.connectToServer(SingleInstanceGuard::serverName("dezezidade"));
    if (!s.waitForConnected(2000)) return false;
    s.write(bytes);
    // No event loop runs between the write and the end of this function, so the bytes have to be
    // pushed out here.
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
  // The refused second guard is still alive at this point, so the third one also shows that a
  // failed attempt holds nothing.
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
  // One set bit out of the four fails the test: mode 0600 passes, 0660 does not.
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
  // The loop must keep turning here: the guard receives the message in this process while the
  // second one is still running.
  ASSERT_TRUE(spinUntil([&] { return second.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);

  ASSERT_TRUE(spinUntil([&] { return received.count() == 1; }));
  // First emission, first signal argument. The argument with a space must arrive as one element.
  EXPECT_EQ(received.at(0).at(0).toStringList(),
            (QStringList{"--auto-connect-on-launch", "extra arg"}));
}

TEST_F(SingleInstanceTest, SecondLaunchReachesAFirstClientThatListensOnlyLater) {
  // The first client holds the key but is still on its way to listening.
  const QString lockPath = env_.path("runtime") + "/dezezidade.lock";
  QLockFile starting(lockPath);
  // Taking the lock file directly gives the state wanted here: the key is held, but no socket is
  // listening.
  ASSERT_TRUE(starting.tryLock(0));
  // The second process reads the lock to learn who holds the key, and right after that it
  // begins to send: that read is the moment to count from.
  const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  // The watch has to be in place before the second process starts, or its opening of the lock file
  // could be missed.
  ASSERT_GE(::inotify_add_watch(events, QFile::encodeName(lockPath).constData(), IN_OPEN), 0);

  QProcess second;
  second.start(clientPath(), {"--auto-connect-on-launch"});
  ASSERT_TRUE(second.waitForStarted(5000));
  char buffer[4096];
  // The descriptor is non-blocking, so read() returns -1 while no event is queued and the loop can
  // go on polling.
  const bool lockRead = spinUntil([&] { return ::read(events, buffer, sizeof buffer) > 0; }, 20000);
  ::close(events);
  ASSERT_TRUE(lockRead) << "the second process never looked at the lock";
  QElapsedTimer sending;
  sending.start();
  // Keeps the key held for 400 ms while the second process is already trying to send. A sender
  // that gave up at the first refused connection would lose its message here. The 1000 is merely
  // the upper bound of the wait.
  spinUntil([&] { return sending.elapsed() >= 400; }, 1000);

  // The lock must be released first, or the guard would find the key taken and not become primary.
  starting.unlock();
  SingleInstanceGuard guard(clock_);
  ASSERT_TRUE(guard.tryBecomePrimary());
  QSignalSpy received(&guard, &SingleInstanceGuard::messageReceived);

  ASSERT_TRUE(spinUntil([&] { return second.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  ASSERT_TRUE(spinUntil([&] { return received.count() == 1; }))
      << "the message was given up before the first client listened";
  EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{"--auto-connect-on-launch"});
}

TEST_F(SingleInstanceTest, MalformedAndOversizedMessagesAreIgnored) {
  SingleInstanceGuard guard(clock_);
  ASSERT_TRUE(guard.tryBecomePrimary());
  QSignalSpy received(&guard, &SingleInstanceGuard::messageReceived);

  // Valid JSON, 14 bytes over the limit: ten extra letters and four bytes of brackets and quotes.
  QByteArray huge = "[\"";
  huge += QByteArray(SingleInstanceGuard::kMaxMessageBytes + 10, 'a');
  huge += "\"]";
  // The length is given for the binary case because its first byte is zero, and without it the
  // array would come out empty.
  for (const QByteArray& garbage :
       {QByteArray("not json"), QByteArray("[1,2,3]"), QByteArray("\x00\x01\x02", 3), huge}) {
    ASSERT_TRUE(send(garbage));
  }
  // Shows that the guard still listens after the garbage, and marks the point by which the earlier
  // messages have been sent.
  ASSERT_TRUE(send(R"(["--after-garbage"])"));
  ASSERT_TRUE(spinUntil([&] { return received.count() >= 1; }));
  // The condition never holds, so this is a fixed wait of 200 ms in which a late signal from the
  // garbage would still be counted.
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
    // The socket file is the sign of readiness. A second process started earlier could find the
    // key free and become the first client itself.
    ASSERT_TRUE(spinUntil(
        [] { return QFileInfo::exists(SingleInstanceGuard::serverName("dezezidade")); }, 20000))
        << "the first client never started listening";
  }
  // Some tests end with the first client still running. It is killed and waited for, so that it no
  // longer holds the key when the next test starts.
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
  // The second process's exit proves only that the message was handed over. The first one's end is
  // checked separately, and the normal exit with code 0 tells a shutdown from a crash.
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
  // A fixed wait that gives the first client time to react wrongly; its state is read only
  // afterwards.
  spinUntil([] { return false; }, 300);
  EXPECT_EQ(first_.state(), QProcess::Running);
}

TEST_F(SingleInstanceTest, UninstallCleanupWithNoClientRunningExitsZero) {
  QProcess p;
  // With no client to forward to, the process must do its work and end by itself instead of
  // staying on as the first client.
  p.start(clientPath(), {"--uninstall-cleanup"});
  ASSERT_TRUE(spinUntil([&] { return p.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

}  // namespace
