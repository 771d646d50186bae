#pragma once

// Which nodes the client shows: feeds and panels list fake "nodes" that are really notices
// (days left, expiry date) or advertisements for a premium line; those are hidden everywhere.

#include <QString>
#include <QStringView>

#include <vector>

#include "core/api/client_api_models.h"

namespace corvane {

// True when the trimmed label reads as a notice of days left or of the expiry date.
bool _labelLooksLikeExpiryOrDaysBanner(QStringView label);
// The text trimmed, with the zero-width characters U+200B..U+200D and U+FEFF deleted (they are
// slipped between the words to get past filters).
QString _normalizeMarketingScanText(QStringView text);
// True when the (normalised) text advertises a high-speed professional line.
bool _textIsHighSpeedProfessionalLine(QStringView text);

// The name or any tag reads as a banner.
bool isSubscriptionExpiryOrDaysBannerNode(const Node& node);
// The name or any tag advertises a high-speed professional line.
bool isClientHiddenHighSpeedProfessionalNode(const Node& node);
// Either of the two: the node is never shown, merged or connected.
bool isHiddenNoticeNode(const Node& node);

// The first node of each (trimmed region, lower-cased trimmed name), order kept.
std::vector<Node> dedupeNodesByNameAndRegion(const std::vector<Node>& nodes);

// Banner and marketing nodes removed, each region derived from the name, then de-duplicated by
// region and name.
std::vector<Node> filterClientVisibleNodes(const std::vector<Node>& nodes);

}  // namespace corvane
