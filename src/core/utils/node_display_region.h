#pragma once

#include <QString>
#include <QStringView>

#include "core/api/client_api_models.h"

namespace corvane {

// The label shown for the region of a node called `name`: the label of the first country the
// name mentions, else one of a few keyword guesses, else "全球". Never empty.
QString guessNodeDisplayRegion(QStringView name);

// The node with `region` set to guessNodeDisplayRegion(name); the backend's own region never
// reaches the screens. Every other field is kept.
Node applyDisplayRegionFromName(const Node& node);

}  // namespace corvane
