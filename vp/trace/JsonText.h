// A JSON Lines event shown as the text trace shows it (TextLine): register names, hex values and
// decoded fields, for `cpboot-vp diff`.
#pragma once

#include <optional>
#include <string>

namespace vp {

// The text line of the event on `line` (one JSON object as the jsonl format writes it), or
// nullopt when the line is not such an event: not JSON, an unknown kind or name, a missing field
// or one of the wrong type or range. Never throws for any input.
std::optional<std::string> TextLineOfJson(const std::string &line);

} // namespace vp
