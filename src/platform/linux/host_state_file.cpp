#include "platform/linux/host_state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace corvane {

using Json = nlohmann::ordered_json;

HostStateFile::HostStateFile(QString path) : path_(std::move(path)) {}

HostState HostStateFile::load() const {
  HostState state;
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return state;
  const QByteArray data = file.readAll();
  const Json root = Json::parse(data.begin(), data.end(), nullptr, false);
  if (!root.is_object()) return state;
  if (auto it = root.find("proxy"); it != root.end() && it->is_object()) state.proxy = *it;
  if (auto it = root.find("killSwitch"); it != root.end() && it->is_boolean()) {
    state.killSwitch = it->get<bool>();
  }
  return state;
}

bool HostStateFile::save(const HostState& state) const {
  if (state.empty()) return !QFileInfo::exists(path_) || QFile::remove(path_);
  const QString dir = QFileInfo(path_).absolutePath();
  if (!QDir().mkpath(dir)) return false;
  // The directory says which settings the user had; nobody else needs to read it.
  QFile::setPermissions(dir,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  Json root = Json::object();
  root["version"] = 1;
  if (state.proxy) root["proxy"] = *state.proxy;
  root["killSwitch"] = state.killSwitch;
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const std::string text = root.dump(2);
  if (file.write(text.data(), static_cast<qint64>(text.size())) < 0) return false;
  return file.commit();
}

}  // namespace corvane
