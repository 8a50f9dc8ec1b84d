#pragma once
// The bodies of a transport's threads and the socket slots they share.

#include <memory>

#include "desktop/session/transport.hpp"

namespace corvanta::viewer {

enum class SocketSlot : uint8_t { Video, Audio };

// "desktop-connect": opens the desktop connection, starts the writer and the
// audio thread once the stream is granted, and reads until the stream ends.
void run_desktop_transport(TransportHandle shared);
// "desktop-audio": opens and reads the audio connection.
void run_desktop_audio(TransportHandle shared);
// "desktop-writer": writes what the input queue hands out.
void run_desktop_writer(TransportHandle shared, std::shared_ptr<SocketHandle> video);

// False (and the socket shut down at once) when teardown has begun.
bool register_socket(TransportShared& shared, const std::shared_ptr<SocketHandle>& handle, SocketSlot slot);
// Empties the slot if it still holds this handle, then drops the caller's reference.
void release_socket(TransportShared& shared, SocketSlot slot, std::shared_ptr<SocketHandle>& handle);

}  // namespace corvanta::viewer
