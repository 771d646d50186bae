#pragma once

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace corvane {

class HttpFailure;

// The Chinese message shown for a failed request (none given: the backend is unreachable).
QString parseHttpErrorMessage(const HttpFailure* failure);

// The trimmed `message`, else `msg`, else `error` of a map body when it is a non-blank text.
std::optional<QString> _messageFromApiBody(const nlohmann::ordered_json& body);

}  // namespace corvane
