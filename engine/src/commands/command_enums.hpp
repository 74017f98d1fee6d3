#pragma once
// The enumerated values of the command records, with the names the command line gives them.

#include <array>
#include <optional>
#include <string_view>

namespace tandor::engine {

enum class ViewerProfile { Friend, Monitor };
enum class Vignette { Soft, Deep, Off };
enum class FailAt { Joining, Exchanging, Route, Securing, Media };

inline constexpr std::array kViewerProfiles{ViewerProfile::Friend, ViewerProfile::Monitor};
inline constexpr std::array kVignettes{Vignette::Soft, Vignette::Deep, Vignette::Off};
inline constexpr std::array kFailAts{FailAt::Joining, FailAt::Exchanging, FailAt::Route,
                                     FailAt::Securing, FailAt::Media};

std::string_view value_name(ViewerProfile profile);
std::string_view value_name(Vignette vignette);
std::string_view value_name(FailAt stage);
std::string_view help_text(Vignette vignette);
std::string_view display_name(FailAt stage);

}  // namespace tandor::engine
