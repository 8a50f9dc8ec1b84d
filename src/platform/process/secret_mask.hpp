#pragma once
// An invite link given to the daemon program on standard input must not come
// back out through its captured output: every occurrence of the link, of its
// fragment and of its query values (as written or percent-encoded) is
// overwritten with "*".

#include <string>
#include <string_view>

namespace corvanta::platform {

// `tail_allowed`: the capture may end in the middle of a secret (the stream
// was still open or output was dropped), so a matching tail counts too.
void mask_secret_input(std::string& capture, std::string_view payload, bool tail_allowed);

}  // namespace corvanta::platform
