#include "platform/linux/xdg_autostart.h"

#include <QDir>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <stdexcept>

namespace corvane {

XdgAutostart::XdgAutostart(QString autostartDir) : dir_(std::move(autostartDir)) {}

QString XdgAutostart::entryPath() const {
  const QString dir =
      dir_.isEmpty()
          ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart"
          : dir_;
  return dir + '/' + name_ + QStringLiteral(".desktop");
}

QString XdgAutostart::quoteExecArgument(const QString& arg) {
  // Field codes start with "%", so a literal one is doubled in every case.
  QString a = arg;
  a.replace('%', QStringLiteral("%%"));
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool needsQuotes = a.isEmpty();
  for (const QChar c : a) {
    if (reserved.contains(c)) {
      needsQuotes = true;
      break;
    }
  }
  if (!needsQuotes) return a;
  QString quoted;
  for (const QChar c : a) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return '"' + quoted + '"';
}

QString XdgAutostart::escapeStringValue(const QString& value) {
  // Every value of a desktop entry is read with these escapes undone before anything else, so
  // a backslash the quoting put in must be doubled again, and a line break must not end the
  // line (it would start a key of its own).
  QString out = value;
  // Backslashes first: the ones the other escapes add are not doubled.
  out.replace('\\', QStringLiteral("\\\\"))
      .replace('\n', QStringLiteral("\\n"))
      .replace('\t', QStringLiteral("\\t"))
      .replace('\r', QStringLiteral("\\r"));
  return out;
}

QString XdgAutostart::entryText() const {
  QStringList exec{quoteExecArgument(program_)};
  for (const QString& a : args_) exec << quoteExecArgument(a);
  QString text;
  text += QStringLiteral("[Desktop Entry]\n");
  text += QStringLiteral("Type=Application\n");
  text += QStringLiteral("Name=") + escapeStringValue(name_) + '\n';
  text += QStringLiteral("Exec=") + escapeStringValue(exec.join(' ')) + '\n';
  text += QStringLiteral("Terminal=false\n");
  text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
  return text;
}

void XdgAutostart::setup(const QString& name, const QString& program, const QStringList& args) {
  name_ = name;
  program_ = program;
  args_ = args;
}

bool XdgAutostart::isEnabled() {
  if (name_.isEmpty()) return false;
  const QString path = entryPath();
  if (!QFileInfo::exists(path)) return false;
  QSettings entry(path, QSettings::IniFormat);
  entry.beginGroup(QStringLiteral("Desktop Entry"));
  return entry.value(QStringLiteral("Hidden"), false).toString() != QLatin1String("true") &&
         entry.value(QStringLiteral("X-GNOME-Autostart-enabled"), true).toString() !=
             QLatin1String("false");
}

void XdgAutostart::enable() {
  if (name_.isEmpty()) throw std::runtime_error("autostart entry not set up");
  const QString path = entryPath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(entryText().toUtf8()) < 0 || !file.commit()) {
    throw std::runtime_error("cannot write the autostart entry");
  }
}

void XdgAutostart::disable() {
  if (name_.isEmpty()) throw std::runtime_error("autostart entry not set up");
  const QString path = entryPath();
  if (QFileInfo::exists(path) && !QFile::remove(path)) {
    throw std::runtime_error("cannot remove the autostart entry");
  }
}

}  // namespace corvane
