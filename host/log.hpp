#pragma once
// Host logging through GLib's structured log, one log domain per module.
// Debug lines cost nothing unless debug logging is on for their domain.

#include <string>
#include <string_view>

namespace vyx::host::log {

inline constexpr const char* kSurface = "vyx_platform_linux::surface";
inline constexpr const char* kMount = "vyx_platform_linux::mount";
inline constexpr const char* kTextInput = "vyx_platform_linux::text_input";
inline constexpr const char* kView = "vyx_platform_linux::view";
inline constexpr const char* kScroll = "vyx_platform_linux::scroll";
inline constexpr const char* kNavigation = "vyx_platform_linux::navigation";
inline constexpr const char* kAccessibility = "vyx_platform_linux::accessibility";
inline constexpr const char* kNative = "vyx_platform_linux::native";
inline constexpr const char* kImage = "vyx_platform_linux::image";
inline constexpr const char* kFps = "vyx_platform_linux::fps";
inline constexpr const char* kRenderer = "vyx_platform_linux::renderer";
// Faults of page code that the framework contained.
inline constexpr const char* kFramework = "vyx::fault";
// Warnings meant for application developers.
inline constexpr const char* kDeveloper = "js";

bool debug_enabled(const char* domain);
void write_debug(const char* domain, std::string_view message);
void write_info(const char* domain, std::string_view message);
// A line on a target shared by modules, naming the module that wrote it.
void write_info(const char* domain, std::string_view message, const char* module);
void write_warning(const char* domain, std::string_view message);
void write_error(const char* domain, std::string_view message);

// `make` builds the line only when it will be written.
template <typename MakeLine>
void debug(const char* domain, MakeLine&& make) {
  if (debug_enabled(domain)) write_debug(domain, std::string(make()));
}

inline void error(const char* domain, std::string_view message) { write_error(domain, message); }
inline void warning(const char* domain, std::string_view message) { write_warning(domain, message); }

}  // namespace vyx::host::log
