#pragma once
// The expansion of environment variable references (%NAME%) in texts, as
// the platform does for values of type kRegExpandSz.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Replaces every %NAME% by the value of the environment variable NAME, as the
// platform's expansion does; references to unknown variables stay as they are.
// `lookup` defaults to the process environment.
std::string ExpandEnvironmentStrings(std::string_view text,
                                     const std::function<std::optional<std::string>(std::string_view)>&
                                         lookup = {});

}  // namespace platform
