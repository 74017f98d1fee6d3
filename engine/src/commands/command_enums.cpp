/*
 * Turns each enumerator into fixed text for the command line or for display. The switches have no
 * default case, so a compiler that checks switches can point out an enumerator added without its
 * text. The returned views point at string literals and stay valid for the whole run.
 */
#include "engine/src/commands/command_enums.hpp"

#include <cstddef>

namespace tandor::engine {

std::string_view value_name(ViewerProfile profile) {
  switch (profile) {
    case ViewerProfile::Friend: return "friend";
    case ViewerProfile::Monitor: return "monitor";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast; the caller gets
  // an empty view.
  return {};
}

std::string_view value_name(Vignette vignette) {
  switch (vignette) {
    case Vignette::Soft: return "soft";
    case Vignette::Deep: return "deep";
    case Vignette::Off: return "off";
  }
  return {};
}

std::string_view help_text(Vignette vignette) {
  switch (vignette) {
    case Vignette::Soft: return "Soft neutral shade from every edge, deepest top and bottom";
    case Vignette::Deep: return "The same shape, darker, for very bright content";
    case Vignette::Off: return "No edge shade; the controls rely on their own backdrops";
  }
  return {};
}

std::string_view value_name(FailAt stage) {
  switch (stage) {
    case FailAt::Joining: return "joining";
    case FailAt::Exchanging: return "exchanging";
    case FailAt::Route: return "route";
    case FailAt::Securing: return "securing";
    case FailAt::Media: return "media";
  }
  return {};
}

std::string_view display_name(FailAt stage) {
  switch (stage) {
    case FailAt::Joining: return "Joining";
    case FailAt::Exchanging: return "Exchanging";
    case FailAt::Route: return "Route";
    case FailAt::Securing: return "Securing";
    case FailAt::Media: return "Media";
  }
  return {};
}

}  // namespace tandor::engine
