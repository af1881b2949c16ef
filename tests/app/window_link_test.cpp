// Posted records travel with their event and are freed exactly once, whether
// the window handles them, goes away first, or is already gone.
#include <gtest/gtest.h>
#include <QApplication>
#include <QThread>
#include <QWidget>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dialog_seam.h"
#include "app/qt_window_link.h"

namespace {

// Counts the live Counted objects, so that a record which leaks or is freed twice while it passes
// through CQtWindowLink leaves the count off zero. Receiver plays the window and notes what
// arrives; the tests post from a worker or from the window's own thread and then deliver, detach
// or destroy. The count is a plain int, so a test joins its worker before it reads it.
int g_alive = 0;

struct Counted {
  Counted() { ++g_alive; }
  // Copies count too, because the temporary handed to Make may be copied on its way into the
  // record.
  Counted(const Counted&) { ++g_alive; }
  ~Counted() { --g_alive; }
  int value = 7;
};

class Receiver : public QWidget {
 public:
  bool event(QEvent* event) override {
    auto* posted = CPostedMessageEvent::From(event);
    if (posted == nullptr) return QWidget::event(event);
    messages.push_back(posted->Message());
    if (auto* record = posted->Record().as<Counted>()) values.push_back(record->value);
    return true;
  }
  std::vector<uint32_t> messages;
  std::vector<int> values;
};

TEST(QtWindowLink, DeliveredRecordIsFreedAfterItsHandler) {
  g_alive = 0;
  Receiver window;
  CQtWindowLink link(&window);
  std::thread worker([&] {
    for (uint32_t i = 0; i < 50; ++i) EXPECT_TRUE(link.Post(0x8004, PostedRecord::Make(Counted())));
  });
  worker.join();
  // No event has been delivered yet, so the 50 records are still alive in the queue.
  EXPECT_EQ(g_alive, 50);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(window.messages.size(), 50u);
  EXPECT_EQ(window.values, std::vector<int>(50, 7));
  EXPECT_EQ(g_alive, 0);
  link.Detach();
}

TEST(QtWindowLink, RecordsOfAWindowThatGoesAwayAreFreed) {
  g_alive = 0;
  auto window = std::make_unique<Receiver>();
  CQtWindowLink link(window.get());
  EXPECT_TRUE(link.Post(0x8005, PostedRecord::Make(Counted())));
  link.Detach();
  window.reset();  // the queued event goes with its receiver
  EXPECT_EQ(g_alive, 0);
  EXPECT_FALSE(link.Post(0x8006, PostedRecord::Make(Counted())));
  EXPECT_EQ(g_alive, 0);
}

TEST(QtWindowLink, MessageBoxFromAWorkerRunsOnTheWindowThread) {
  Receiver window;
  CQtWindowLink link(&window);
  std::vector<std::string> shown;
  bool onWindowThread = false;
  CDialogSeam::SetMessageHandler([&](const MessageBoxCall& call) {
    shown.push_back(call.text.toStdString() + "|" + call.caption.toStdString());
    onWindowThread = QThread::currentThread() == window.thread();
    EXPECT_EQ(call.owner, &window);
  });
  // The handler runs while the loop below processes this thread's events, so the join has to wait
  // until a text has been shown.
  std::thread worker([&] { link.ShowMessageBox("<b>QN</b>", "Firmware Update", 0x40); });
  while (shown.empty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  CDialogSeam::SetMessageHandler(nullptr);
  EXPECT_EQ(shown, std::vector<std::string>{"<b>QN</b>|Firmware Update"});
  EXPECT_TRUE(onWindowThread);
  link.Detach();
}

}  // namespace
