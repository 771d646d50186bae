#pragma once

#include <QString>
#include <QStringView>

namespace corvane {

// Many public rule sets ship rule lines without a policy column ("DOMAIN-SUFFIX,example.com",
// "IP-CIDR,10.0.0.0/8,no-resolve"); the rule-list parser skips those. These helpers find such
// lines and give them one policy for the whole list, so they import like full rule lines.

// Rule lines of a type the parser keeps that carry a pattern but no policy.
qsizetype countPolicylessRules(QStringView text);

// `text` with `policy` ("PROXY", "DIRECT" or "REJECT") written into every policy-less rule line;
// every other line is kept as it is.
QString fillMissingPolicy(QStringView text, QStringView policy);

}  // namespace corvane
