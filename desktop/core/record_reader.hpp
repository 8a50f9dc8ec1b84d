#pragma once
// Reading framed records from a granted desktop connection. Lengths from the
// wire are checked against the kind's limit before anything is allocated, and
// the first failure sticks: a connection that failed once keeps failing the
// same way without touching the socket again.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "desktop/core/desktop_connection.hpp"

namespace corvanta::desktop {

Expected<DesktopRecord, RecordReadError> read_desktop_record(DesktopConnection& connection);

// Fills `destination` exactly, from the buffered bytes first, then from the
// socket. `header` tells an end of stream before a record (not mid-record)
// from one inside it.
Expected<void, RecordReadError> read_exact_cancellable(DesktopConnection& connection,
                                                       std::span<uint8_t> destination, bool header);

// The diagnostic line (without line feed) of the error that ended a reader,
// naming the connection's role ("video", "audio"); none for a read before the
// grant, which is not logged.
std::optional<std::string> record_read_error_line(std::string_view role, const RecordReadError& error);

}  // namespace corvanta::desktop
