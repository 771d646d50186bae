/*
 * Turns start at sign-in on and off through one value under the current user's Run key. setup()
 * has to come first: it supplies the value's name and the parts of the command line, and while the
 * name is empty enable() and disable() throw, whereas isEnabled() just answers false.
 */
#include "platform/windows/registry_autostart.h"

#include <QDir>
#include <QSettings>

#include <stdexcept>

namespace corvane {
namespace {

const QString kRunKey =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

}  // namespace

void RegistryAutostart::setup(const QString& name, const QString& program,
                              const QStringList& args) {
  name_ = name;
  program_ = program;
  args_ = args;
}

QString RegistryAutostart::commandLine() const {
  // The path is quoted: under "Program Files" an unquoted path would be split at the blank.
  QStringList parts{'"' + QDir::toNativeSeparators(program_) + '"'};
  parts << args_;
  return parts.join(' ');
}

bool RegistryAutostart::isEnabled() {
  if (name_.isEmpty()) return false;
  QSettings run(kRunKey, QSettings::NativeFormat);
  // Looks only for the value's presence; its command line may still name another path.
  return run.contains(name_);
}

void RegistryAutostart::enable() {
  if (name_.isEmpty()) throw std::runtime_error("autostart entry not set up");
  QSettings run(kRunKey, QSettings::NativeFormat);
  // An existing value is overwritten, so enabling again also updates a changed program path.
  run.setValue(name_, commandLine());
  // QSettings may delay writes; syncing first makes status() reflect this change.
  run.sync();
  if (run.status() != QSettings::NoError) throw std::runtime_error("cannot write the Run value");
}

void RegistryAutostart::disable() {
  if (name_.isEmpty()) throw std::runtime_error("autostart entry not set up");
  QSettings run(kRunKey, QSettings::NativeFormat);
  run.remove(name_);
  run.sync();
  if (run.status() != QSettings::NoError) throw std::runtime_error("cannot remove the Run value");
}

}  // namespace corvane
