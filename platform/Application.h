#pragma once
// The application object: minimise and restore of the program's windows,
// and the notification that they were minimised.
#include <functional>

namespace tessaview::platform {

class Application {
 public:
  virtual ~Application() = default;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  // `handler` runs on the UI thread after the application was minimised.
  virtual void SetOnMinimize(std::function<void()> handler) = 0;
};

}  // namespace tessaview::platform
