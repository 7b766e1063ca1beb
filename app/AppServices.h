#pragma once
// The platform services the program gives its camera on Qt: the engine's
// questions and notices and the compressors' dialogs as Qt dialogs owned by
// the main window, and the application's minimise and restore.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/UiThread.h"

namespace tessaview::app {

// Callable from any thread: the box is shown on the UI thread and the asker
// waits for it.  Once the UI loop has ended a question is answered No, a
// notice is dropped and an options dialog is declined.
class TAppDialogs final : public platform::Dialogs {
 public:
  explicit TAppDialogs(platform::UiThread& ui) : ui_(ui) {}
  // The window that owns the boxes (may be null or go away).  UI thread.
  void SetOwner(QWidget* owner) { owner_ = owner; }

  bool AskYesNo(const std::string& title, const std::string& text) override;
  void Notice(const std::string& title, const std::string& text) override;
  bool EditOptions(const std::string& title, std::vector<platform::DialogOption>& options) override;

 private:
  platform::UiThread& ui_;
  QPointer<QWidget> owner_;
};

// Minimise and restore of the main window.  UI thread.
class TAppApplication final : public platform::Application {
 public:
  TAppApplication() = default;
  ~TAppApplication() override;
  void SetWindow(QWidget* window);

  void Minimize() override;
  void Restore() override;
  void SetOnMinimize(std::function<void()> handler) override { onMinimize_ = std::move(handler); }

 private:
  class Watcher;
  QPointer<QWidget> window_;
  Watcher* watcher_ = nullptr;  // owned by the window
  std::function<void()> onMinimize_;
};

}  // namespace tessaview::app
