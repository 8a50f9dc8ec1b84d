#pragma once
// The style sheet of in-window prompts and of the theme classes, light and
// dark (".vyx-dark" on an ancestor).

#include <string_view>

namespace vyx::host {

std::string_view dialog_css();

}  // namespace vyx::host
