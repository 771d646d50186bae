#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/storage/custom_rule.h"

namespace corvane {

class Clock;

// A write to the preference store did not reach the disk (read-only file, full disk, ...).
class PreferencesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes pending changes of a preference store through; throws PreferencesError when that fails.
void commitPreferenceStore(QSettings& store);

// The client's plain (unencrypted) settings. There is no in-memory copy beyond QSettings' own,
// so every read sees the last write. Secrets never go here.
class AppPreferences {
 public:
  // `settings` is the store (native format in production, an ini file in tests).
  AppPreferences(std::unique_ptr<QSettings> settings, const Clock& clock);

  // The production store: QSettings in native format under the organisation "Corvane".
  static std::unique_ptr<QSettings> openDefaultStore();

  // Forces the first access to the store (start-up and the splash screen call it).
  void init();

  QString getProxyMode();
  void setProxyMode(const QString& mode);

  QString getDnsMode();
  void setDnsMode(const QString& mode);

  QString getCustomDns();
  void setCustomDns(const QString& text);

  std::vector<CustomRule> getCustomRules();
  void setCustomRules(const std::vector<CustomRule>& rules);

  bool getKillSwitchEnabled();
  void setKillSwitchEnabled(bool on);

  std::optional<QString> getSelectedNodeId();
  void setSelectedNodeId(const std::optional<QString>& id);
  void clearSelectedNode();

  bool getReduceMotion();
  void setReduceMotion(bool on);

  bool getLaunchAtStartup();
  void setLaunchAtStartup(bool on);

  bool getDiagnosticFileLogEnabled();
  void setDiagnosticFileLogEnabled(bool on);

  QString getOrCreateDeviceId();

  std::optional<QString> getRuntimeBffPrimary();
  QStringList getRuntimeBffFallbacks();
  std::optional<QString> getRuntimeBffNodesDistribution();
  std::optional<QString> getRuntimeBffUpdatedAt();
  std::optional<QString> getRuntimeBffConfigVersion();
  void setRuntimeBffConfig(const QString& configVersion, const QStringList& fallbacks,
                           const QString& nodesDistribution, const QString& primary,
                           const QString& updatedAt);

  // The underlying store, for the per-user cache and saved-account migration that share it.
  QSettings& store() { return *settings_; }

  // Parses a stored `custom_rules` text with the read-time clean-up. Returns nullopt when the
  // text is unreadable; `schemeRemoved` tells whether any pattern lost an http(s) prefix.
  static std::optional<std::vector<CustomRule>> parseCustomRules(const QString& text,
                                                                 bool* schemeRemoved = nullptr);
  static QString encodeCustomRules(const std::vector<CustomRule>& rules);

 private:
  QString readString(const QString& key, const QString& fallback);
  std::optional<QString> readOptionalString(const QString& key, bool emptyIsAbsent);
  bool readBool(const QString& key);
  void write(const QString& key, const QVariant& value);
  void remove(const QString& key);
  void commit();

  std::unique_ptr<QSettings> settings_;
  const Clock& clock_;
};

}  // namespace corvane
