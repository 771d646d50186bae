#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace corvane {

enum class SceneRenderer { Gpu, Software };

// Where no GPU render node exists (Linux: no renderD* in `driDir`), the GPU path is Mesa's
// llvmpipe, which costs far more memory, start-up time and CPU than Qt's software scene graph.
// `override` is CORVANE_RENDERER: "software" or "gpu" (any case) wins; anything else decides by
// the render nodes. Other systems keep the GPU path unless told otherwise.
SceneRenderer chooseSceneRenderer(const QString& override,
                                  const QString& driDir = QStringLiteral("/dev/dri"));

// Decides from the environment and this machine, and applies the choice to every window created
// afterwards (call before the first one). Returns the choice.
SceneRenderer applySceneRenderer();

// What QML may ask about the renderer: effects that need shaders (blur, glow) draw plain
// translucent fills and solid colours where `softwareRenderer` is true. `reduceMotion` is the
// user's preference; decorative animations stay off while it is true.
class Visuals : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool softwareRenderer READ softwareRenderer CONSTANT)
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
 public:
  explicit Visuals(QObject* parent = nullptr) : QObject(parent) {}
  static bool softwareRenderer();
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool on);

 Q_SIGNALS:
  void changed();

 private:
  bool reduceMotion_ = false;
};

}  // namespace corvane
