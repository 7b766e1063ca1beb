/*
 * Tests a GUI-thread dispatcher and the message boxes built on it, under Qt's offscreen platform.
 * In each test the main thread spins the event loop through RunUntil while a worker thread posts
 * or invokes calls, so queued work can run while the worker blocks. The dispatcher tests check the
 * order of queued calls and that calls run on the GUI thread. They also check that exceptions come
 * back to the caller and that waiters get false once the dispatcher or the application loop has
 * gone. The dialog test clicks each box from inside the polling callback and checks the replies
 * the worker received.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/qt/QtDialogs.h"
#include "platform/qt/QtUiThread.h"

namespace tessaview::platform::qt {
namespace {

// Runs a nested event loop until `done` holds (checked every few ms).
void RunUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer poll;
  // The timer fires inside loop.exec(), so calls queued from other threads are also dispatched
  // between polls, not only the check.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  poll.start(5);
  loop.exec();
}

TEST(QtUiThread, PostAndInvokeRunOnTheGuiThreadInOrder) {
  QtUiThread ui;
  EXPECT_TRUE(ui.IsUiThread());
  std::vector<int> order;
  std::atomic<bool> workerDone{false};
  bool allOnGui = true;
  // The worker cannot run the posted calls itself; they wait in the GUI thread's queue until
  // RunUntil below spins the loop.
  std::thread worker([&] {
    EXPECT_FALSE(ui.IsUiThread());
    ui.Post([&] {
      allOnGui &= ui.IsUiThread();
      order.push_back(1);
    });
    ui.Post([&] { order.push_back(2); });
    int seen = -1;
    EXPECT_TRUE(ui.Invoke([&] {
      allOnGui &= ui.IsUiThread();
      seen = static_cast<int>(order.size());
      order.push_back(3);
    }));
    EXPECT_EQ(seen, 2);  // the queued calls ran first
    workerDone = true;
  });
  // workerDone is atomic because the GUI thread polls it while the worker sets it; order and
  // allOnGui are read only after join.
  RunUntil([&] { return workerDone.load(); });
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(allOnGui);

  bool ranAtOnce = false;
  // Called from the GUI thread, Invoke has to run the call in place: nothing spins the loop here,
  // so a queued call would never run and this would block.
  EXPECT_TRUE(ui.Invoke([&] { ranAtOnce = true; }));
  EXPECT_TRUE(ranAtOnce);
}

TEST(QtUiThread, InvokeCarriesAnExceptionBackToTheCaller) {
  QtUiThread ui;
  std::atomic<bool> workerDone{false};
  bool caught = false;
  std::thread worker([&] {
    try {
      ui.Invoke([] { throw std::runtime_error("refused"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
    workerDone = true;
  });
  RunUntil([&] { return workerDone.load(); });
  worker.join();
  EXPECT_TRUE(caught);
}

TEST(QtUiThread, InvokeReturnsFalseOnceTheLoopHasEnded) {
  std::atomic<bool> ran{false};
  {
    // A caller that is waiting when the object goes is released with false.
    // The filter holds back the queued call, so the caller is surely waiting.
    struct HoldCalls : QObject {
      std::atomic<bool> held{false};
      bool eventFilter(QObject*, QEvent* e) override {
        // Queued cross-thread calls arrive as MetaCall events; returning true swallows them, so
        // Invoke's call never runs and the worker stays blocked.
        if (e->type() != QEvent::MetaCall) return false;
        held = true;
        return true;
      }
    } hold;
    qApp->installEventFilter(&hold);
    auto ui = std::make_unique<QtUiThread>();
    bool result = true;
    std::thread worker([&] { result = ui->Invoke([&] { ran = true; }); });
    // Destroys the dispatcher only after a swallowed call shows that the worker is inside Invoke.
    RunUntil([&] { return hold.held.load(); });
    qApp->removeEventFilter(&hold);
    ui.reset();
    worker.join();
    EXPECT_FALSE(result);
  }
  QtUiThread ui;
  // Runs the application loop once and quits it, so the second part checks Invoke after the loop
  // has ended.
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
  bool result = true;
  std::thread worker([&] { result = ui.Invoke([&] { ran = true; }); });
  // The join finishes without spinning the loop only because Invoke returns false at once instead
  // of waiting.
  worker.join();
  EXPECT_FALSE(result);
  // Dispatches anything still queued; ran staying false shows that neither refused call was kept
  // to run later.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST(QtDialogs, BoxesShowOnTheGuiThreadWhileTheAskerWaits) {
  QtUiThread ui;
  QtDialogs dialogs(ui);
  struct Seen {
    QMessageBox::Icon icon;
    QString title, text;
  };
  std::vector<Seen> seen;
  // Answers each box as it appears: Yes, then No, then OK.
  const QMessageBox::StandardButton answers[] = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok};
  size_t next = 0;
  std::atomic<bool> workerDone{false};
  std::vector<bool> replies;
  std::thread worker([&] {
    replies.push_back(dialogs.AskYesNo("Notice", "Use it anyway?"));
    replies.push_back(dialogs.AskYesNo("Notice", "Second question"));
    dialogs.Notice("Notice", "Only 1280 pixels");
    workerDone = true;
  });
  RunUntil([&] {
    // Each poll looks at the current modal box, while the worker's call stays blocked until the
    // box is clicked.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen.push_back({box->icon(), box->windowTitle(), box->text()});
      // next stops the clicks once the three answers are used up.
      if (next < std::size(answers)) box->button(answers[next++])->click();
    }
    return workerDone.load();
  });
  worker.join();
  EXPECT_EQ(replies, (std::vector<bool>{true, false}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].icon, QMessageBox::Warning);
  EXPECT_EQ(seen[0].title, "Notice");
  EXPECT_EQ(seen[0].text, "Use it anyway?");
  EXPECT_EQ(seen[1].text, "Second question");
  EXPECT_EQ(seen[2].icon, QMessageBox::Information);
  EXPECT_EQ(seen[2].text, "Only 1280 pixels");
}

}  // namespace
}  // namespace tessaview::platform::qt

int main(int argc, char** argv) {
  // Set before QApplication is built, so the tests need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
