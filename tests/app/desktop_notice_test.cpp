// The campaign's desktop notice on a session bus of the test's own, with a
// small notification service on it that records each call.
#include "app/desktop_notice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// dbus-daemon --session, started before the application so that Qt's
// session bus is this one; ended with the process.
pid_t g_busPid = -1;

bool StartSessionBus() {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  g_busPid = fork();
  if (g_busPid == 0) {
    // The bus ends with the test, however the test ends, and holds none of
    // its output open: a test runner waits for that to close.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(pipeFds[1], STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    close(pipeFds[0]);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address", nullptr);
    _exit(127);
  }
  close(pipeFds[1]);
  std::string address;
  char c = 0;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') address.push_back(c);
  close(pipeFds[0]);
  if (g_busPid < 0 || address.empty()) return false;
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return true;
}

void StopSessionBus() {
  if (g_busPid <= 0) return;
  kill(g_busPid, SIGTERM);
  waitpid(g_busPid, nullptr, 0);
}

// Answers Notify as a desktop's notification server would, keeping its
// arguments.
class NotificationReceiver : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return QString(); }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "Notify") return false;
    calls.push_back(message.arguments());
    connection.send(message.createReply(QVariant(uint(calls.size()))));
    return true;
  }
  std::vector<QList<QVariant>> calls;
};

class DesktopNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus of the test";
    bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
        QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), "receiver"));
    ASSERT_TRUE(bus->isConnected());
    ASSERT_TRUE(bus->registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(bus->registerVirtualObject("/org/freedesktop/Notifications", &receiver));
  }
  void TearDown() override {
    bus->unregisterObject("/org/freedesktop/Notifications");
    bus->unregisterService("org.freedesktop.Notifications");
    bus.reset();
    QDBusConnection::disconnectFromBus("receiver");
  }
  bool WaitForCalls(size_t count) {
    QElapsedTimer timer;
    timer.start();
    while (receiver.calls.size() < count && timer.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return receiver.calls.size() >= count;
  }
  NotificationReceiver receiver;
  std::unique_ptr<QDBusConnection> bus;
};

TEST_F(DesktopNotice, SentWithTheCountsWhileTheWindowIsNotActive) {
  QWidget window;
  QWidget other;
  window.show();
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  ASSERT_FALSE(window.isActiveWindow());
  EXPECT_TRUE(ShowDesktopNotice(&window, "Update finished", "2 selected: 1 succeeded, 1 failed"));
  ASSERT_TRUE(WaitForCalls(1));
  const QList<QVariant>& call = receiver.calls[0];
  ASSERT_EQ(call.size(), 8);
  EXPECT_EQ(call[0].toString().toStdString(), "Valdren QUINTOR Maintenance Tool");
  EXPECT_EQ(call[3].toString().toStdString(), "Update finished");
  EXPECT_EQ(call[4].toString().toStdString(), "2 selected: 1 succeeded, 1 failed");
}

TEST_F(DesktopNotice, NotSentWhileTheUserLooksAtTheWindow) {
  QWidget window;
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_FALSE(ShowDesktopNotice(&window, "Update finished", "1 selected"));
  // A notice sent afterwards arrives first: none was under way.
  window.hide();
  EXPECT_TRUE(ShowDesktopNotice(&window, "Update stopped by user", "1 selected"));
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(receiver.calls[0][3].toString().toStdString(), "Update stopped by user");
}

}  // namespace

int main(int argc, char** argv) {
  if (!StartSessionBus()) {
    std::fprintf(stderr, "dbus-daemon did not start\n");
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int status = 0;
  {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  StopSessionBus();
  return status;
}
