/*
 * Picks between the GPU and the software scene graph, hands a software choice to Qt, and lets QML
 * ask which one is in use.
 */
#include "app/scene_renderer.h"

#include <QDir>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace corvane {

SceneRenderer chooseSceneRenderer(const QString& override, const QString& driDir) {
  const QString forced = override.trimmed().toLower();
  if (forced == QLatin1String("software")) return SceneRenderer::Software;
  if (forced == QLatin1String("gpu")) return SceneRenderer::Gpu;
#ifdef Q_OS_LINUX
  // Device nodes are not regular files, so QDir::System is needed to list them. A missing
  // directory gives an empty list and thus the software renderer.
  const QStringList nodes =
      QDir(driDir).entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files);
  return nodes.isEmpty() ? SceneRenderer::Software : SceneRenderer::Gpu;
#else
  Q_UNUSED(driDir);
  return SceneRenderer::Gpu;
#endif
}

SceneRenderer applySceneRenderer() {
  const SceneRenderer choice =
      chooseSceneRenderer(qEnvironmentVariable("CORVANE_RENDERER"));
  if (choice == SceneRenderer::Software) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
  return choice;
}

bool Visuals::softwareRenderer() {
  return QQuickWindow::graphicsApi() == QSGRendererInterface::Software;
}

void Visuals::setReduceMotion(bool on) {
  if (reduceMotion_ == on) return;
  reduceMotion_ = on;
  Q_EMIT changed();
}

}  // namespace corvane
