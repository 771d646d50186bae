#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

// The operating system's "start with the session" registration for one program.
// Implementations throw std::runtime_error when the system refuses a change.
class AutostartBackend {
 public:
  virtual ~AutostartBackend() = default;
  // Describes the entry (name, program, arguments) without enabling or disabling it.
  virtual void setup(const QString& name, const QString& program, const QStringList& args) = 0;
  virtual bool isEnabled() = 0;
  virtual void enable() = 0;
  virtual void disable() = 0;
};

}  // namespace corvane
