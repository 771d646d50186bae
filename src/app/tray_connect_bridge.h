#pragma once

#include <functional>

namespace corvane {

// Hands a "connect" request from the tray to the home screen, which sets the handler while it
// exists and clears it when it goes.
class TrayConnectBridge {
 public:
  using Handler = std::function<void()>;

  void setHandler(Handler handler) { handler_ = std::move(handler); }
  void clearHandler() { handler_ = nullptr; }
  bool hasHandler() const { return static_cast<bool>(handler_); }
  // Calls the handler when one is set; otherwise the request is lost.
  void requestConnect() {
    if (handler_) handler_();
  }

 private:
  Handler handler_;
};

}  // namespace corvane
