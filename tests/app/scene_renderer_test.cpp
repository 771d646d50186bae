// The renderer follows the machine (render node present or not) unless CORVANE_RENDERER says.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/scene_renderer.h"

using namespace corvane;

namespace {

TEST(SceneRendererTest, RenderNodeAndOverrideTable) {
  QTemporaryDir withNode, cardOnly;
  QFile node(withNode.filePath(QStringLiteral("renderD128")));
  ASSERT_TRUE(node.open(QIODevice::WriteOnly));
  // A display card without a render node (some virtual machines) is no GPU to render with.
  QFile card(cardOnly.filePath(QStringLiteral("card0")));
  ASSERT_TRUE(card.open(QIODevice::WriteOnly));
  const QString missing = withNode.filePath(QStringLiteral("no-such-dir"));

  constexpr auto Gpu = SceneRenderer::Gpu;
  constexpr auto Soft = SceneRenderer::Software;
  struct Case {
    const char* env;
    SceneRenderer withNode, cardOnly, missing;
  };
  const Case cases[] = {
      {"", Gpu, Soft, Soft},
      {"software", Soft, Soft, Soft},
      {" Software ", Soft, Soft, Soft},
      {"gpu", Gpu, Gpu, Gpu},
      {"GPU", Gpu, Gpu, Gpu},
      {"vulkan", Gpu, Soft, Soft},  // unknown: decided by the machine
  };
  for (const Case& c : cases) {
    const QString env = QString::fromLatin1(c.env);
    EXPECT_EQ(chooseSceneRenderer(env, withNode.path()), c.withNode) << c.env;
    EXPECT_EQ(chooseSceneRenderer(env, cardOnly.path()), c.cardOnly) << c.env;
    EXPECT_EQ(chooseSceneRenderer(env, missing), c.missing) << c.env;
  }
}

}  // namespace
