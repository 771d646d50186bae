#pragma once

#include <QString>
#include <QStringView>

namespace corvane {

// The label shown for the region of a node called `name`: the label of the first country the
// name mentions, else one of a few keyword guesses, else "全球". Never empty.
QString guessNodeDisplayRegion(QStringView name);

}  // namespace corvane
