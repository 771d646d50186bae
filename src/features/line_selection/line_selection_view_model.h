#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/utils/subscription_feed_expand.h"
#include "features/common/screen_services_provider.h"
#include "features/line_selection/line_list_model.h"
#include "features/line_selection/line_selection_controller.h"

class QQmlEngine;

namespace corvane {

class AppDiagnosticLog;
class AppPreferences;
class AuthManager;
class ClientApi;
class RefreshNotifiers;
class TopNotices;
class VpnConnectionService;

// The line-selection tab: the member's line-quality run through its controller (overview,
// progress, filters, the recommended line, one card per node) and the switch to a chosen line.
// Non-members get the subscribe guide. QML only lays it out; the cards are `lines`.
class LineSelectionViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(corvane::LineListModel* lines READ lines CONSTANT)
  // "ring" (first load), "guide" (not a member) or "page".
  Q_PROPERTY(QString view READ view NOTIFY changed)
  Q_PROPERTY(bool testing READ testing NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(int totalCount READ totalCount NOTIFY changed)
  Q_PROPERTY(int completedCount READ completedCount NOTIFY changed)
  Q_PROPERTY(int testingCount READ testingCount NOTIFY changed)
  Q_PROPERTY(int remainingCount READ remainingCount NOTIFY changed)
  Q_PROPERTY(QString secondButtonText READ secondButtonText NOTIFY changed)
  // The highlighted region chip ("全部" when none) and the menus' current entries.
  Q_PROPERTY(QString regionChip READ regionChip NOTIFY changed)
  Q_PROPERTY(QString gradeChoice READ gradeChoice NOTIFY changed)
  Q_PROPERTY(QString congestionChoice READ congestionChoice NOTIFY changed)
  Q_PROPERTY(QStringList regionChips READ regionChips CONSTANT)
  Q_PROPERTY(QStringList gradeChoices READ gradeChoices CONSTANT)
  Q_PROPERTY(QStringList congestionChoices READ congestionChoices CONSTANT)
  // The list area's message instead of cards ("" when there are cards).
  Q_PROPERTY(QString listMessage READ listMessage NOTIFY changed)
  Q_PROPERTY(bool hasRecommended READ hasRecommended NOTIFY changed)
  Q_PROPERTY(QString recommendedText READ recommendedText NOTIFY changed)
 public:
  // Where the app attaches the provider of these view models' services.
  static constexpr char kServicesProperty[] = "corvaneLineSelectionServices";
  static inline const QString kAll = QStringLiteral("全部");
  static inline const QString kGradeMenu = QStringLiteral("质量");
  static inline const QString kCongestionMenu = QStringLiteral("拥挤");

  struct Services {
    AuthManager& auth;
    ClientApi& api;
    LineQualityTestService& tester;
    SubscriptionFeedContext feeds;
    AppPreferences& preferences;
    VpnConnectionService& vpn;
    RefreshNotifiers& notifiers;
    TopNotices& toasts;
    AppDiagnosticLog* log = nullptr;
    // Replaces the stacks with the location ("/login").
    std::function<void(const QString&)> goTo;
    // Opens the location above the current screen ("/subscribe").
    std::function<void(const QString&)> pushTo;
  };

  explicit LineSelectionViewModel(QObject* parent = nullptr);
  LineSelectionViewModel(Services services, QObject* parent = nullptr);
  ~LineSelectionViewModel() override;

  // The screen appears: the controller, the listeners and the first load.
  void start();
  // The services are going away before the screen: it lets go of them and stays inert.
  void detach();

  void classBegin() override {}
  void componentComplete() override;

  // --- what QML calls ---
  Q_INVOKABLE void startTesting();
  // "停止测试" while a run is running, "重新测试" otherwise.
  Q_INVOKABLE void pressSecondButton();
  Q_INVOKABLE void selectRegion(const QString& chip);
  // A menu entry: "全部质量" / "全部拥挤" clear the filter.
  Q_INVOKABLE void selectGrade(const QString& entry);
  Q_INVOKABLE void selectCongestion(const QString& entry);
  Q_INVOKABLE void switchTo(const QString& nodeId);
  Q_INVOKABLE void switchToRecommended();
  // "立即开通".
  Q_INVOKABLE void openSubscribe();
  // The page is on screen again (back from the subscribe screen).
  Q_INVOKABLE void shown();

  // --- what the screen shows ---
  LineListModel* lines() { return &list_; }
  QString view() const;
  bool testing() const;
  double progress() const;
  int totalCount() const { return static_cast<int>(filtered_.size()); }
  int completedCount() const;
  int testingCount() const;
  int remainingCount() const { return totalCount() - completedCount() - testingCount(); }
  QString secondButtonText() const;
  QString regionChip() const;
  QString gradeChoice() const;
  QString congestionChoice() const;
  static QStringList regionChips();
  static QStringList gradeChoices();
  static QStringList congestionChoices();
  QString listMessage() const;
  bool hasRecommended() const { return recommended_.has_value(); }
  QString recommendedText() const;

  // --- state, for tests ---
  LineSelectionController* controller() { return controller_.get(); }
  QString _nodeVpnStatusText(const Node& node) const;
  QCoro::Task<> _switchTo(Node node);

 Q_SIGNALS:
  void changed();

 private:
  class Alive {
   public:
    explicit Alive(LineSelectionViewModel* vm) : vm_(vm) {}
    explicit operator bool() const { return vm_ && vm_->s_.has_value(); }
    LineSelectionViewModel* operator->() const { return vm_; }

   private:
    QPointer<LineSelectionViewModel> vm_;
  };

  void spawn(QCoro::Task<> task);
  void onControllerChanged();
  void reloadOrDefer();
  void refresh();
  LineListModel::CardView cardView(const Node& node) const;
  std::optional<LineQualityResult> resultOf(const QString& nodeId) const;

  std::optional<Services> s_;
  std::unique_ptr<LineSelectionController> controller_;
  bool started_ = false;
  bool loginRedirected_ = false;
  bool reloadOnReturn_ = false;
  bool reloadAfterRun_ = false;
  LineListModel list_;
  // The controller's filtered nodes and first recommended node as of its last change.
  std::vector<Node> filtered_;
  std::optional<Node> recommended_;
};

using LineSelectionServicesProvider = ScreenServicesProvider<LineSelectionViewModel>;

}  // namespace corvane
