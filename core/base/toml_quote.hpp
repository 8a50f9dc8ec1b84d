#pragma once
// TOML basic strings: what the application and the stand-in daemon write
// into config.toml.

#include <string>
#include <string_view>

namespace corvanta {

// A double-quoted TOML string with \b \t \n \f \r \" \\ and \u00XX for the
// other control characters. The buffer is sized for the widest escape of
// every byte up front, so that a secret never leaves a partial copy behind.
std::string quote_toml_string(std::string_view text);

}  // namespace corvanta
