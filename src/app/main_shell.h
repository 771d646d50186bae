#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace corvane {

class AppRouter;
class RefreshNotifier;

// The five-tab shell around the tab routes: the tabs, what a tap does, and the one compact
// breakpoint with the centred content column every screen uses.
class MainShell : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the app root")
  // Each: {label, icon, route}.
  Q_PROPERTY(QVariantList tabs READ tabs CONSTANT)
  Q_PROPERTY(int compactBreakpoint READ compactBreakpoint CONSTANT)
 public:
  static constexpr int kCompactBreakpoint = 450;
  static constexpr int kColumnMin = 400;
  static constexpr int kColumnMaxAvailable = 900;
  static constexpr int kColumnWide = 448;

  // `pollEvents`: the events poll on user navigation (a no-op until the poller is wired).
  MainShell(AppRouter& router, RefreshNotifier& homeTabRefresh, std::function<void()> pollEvents,
            QObject* parent = nullptr);

  QVariantList tabs() const;
  int compactBreakpoint() const { return kCompactBreakpoint; }
  void setPollEvents(std::function<void()> pollEvents) { pollEvents_ = std::move(pollEvents); }

  // A tap on tab `index`: polls the events, raises the home refresh for the home tab (also
  // when it is already selected), then shows the tab with its own stack.
  Q_INVOKABLE void tapTab(int index);
  // Below the breakpoint: compact tab bar, smaller page margins.
  Q_INVOKABLE static bool isCompact(qreal width) { return width < kCompactBreakpoint; }
  // The content column: the available width up to 900 (at least 400), 448 when wider.
  Q_INVOKABLE static qreal contentColumnWidth(qreal available);

 private:
  AppRouter& router_;
  RefreshNotifier& homeTabRefresh_;
  std::function<void()> pollEvents_;
};

}  // namespace corvane
