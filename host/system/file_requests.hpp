#pragma once
// The framework's file requests: open and save dialogs, opening a file with
// its default application, revealing it in the file manager, moving it to
// the trash; and the image picker whose choice is prepared on a worker
// thread. Every request answers once at node 1 while the surface lives:
// onFileRequest for file requests, onPick for picks. GTK thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vyx/protocol/file_request.hpp"
#include "vyx/protocol/value.hpp"

namespace vyx::host {

class Surface;

// Runs the request (a framework value) and answers later; a request that
// cannot be read is answered at once with the reason.
void handle_file_request(Surface& surface, uint32_t id, const vyx::Value& request);
// The typed form of the same.
void run_file_request(Surface& surface, uint32_t id, const vyx::FileRequest& request);

// Opens the image dialog of a pick; nothing when the engine is gone.
void start_image_pick(Surface& surface, uint32_t id, const vyx::Value& request);
// The suffixes the image dialog offers.
std::vector<std::string> pick_suffixes(vyx::PickFormat format);

// The file manager's D-Bus service that reveals files.
inline constexpr const char* kFileManagerBus = "org.freedesktop.FileManager1";

}  // namespace vyx::host
