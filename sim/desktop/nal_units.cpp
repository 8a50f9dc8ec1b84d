/*
 * Cuts an Annex-B stream at its start codes and rebuilds it with length prefixes. Each unit's role
 * is read from its first byte, which decides whether it is dropped, marks the picture as key or is
 * kept as a parameter set. The split yields views into the caller's bytes, while the converted
 * unit holds copies.
 */
#include "sim/desktop/nal_units.hpp"

namespace corvanta::sim::desktop {

namespace {

// Position of the next 00 00 01 at or after `from`, or npos.
std::size_t next_start_code(std::string_view s, std::size_t from) {
  // Adding to i rather than subtracting from the size keeps inputs shorter than three bytes from
  // wrapping around.
  for (std::size_t i = from; i + 2 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) return i;
  }
  return std::string_view::npos;
}

enum class Role { Other, Key, Vps, Sps, Pps, Delimiter };

// H.264 keeps the type in the low five bits, H.265 in the six bits below the top one: 0x65 gives 5
// and 0x26 gives 19, both key.
Role role_of(Codec codec, unsigned char header) {
  if (codec == Codec::H264) {
    switch (header & 0x1F) {
      case 5: return Role::Key;
      case 7: return Role::Sps;
      case 8: return Role::Pps;
      case 9: return Role::Delimiter;
      default: return Role::Other;
    }
  }
  unsigned type = (header >> 1) & 0x3F;
  if (type >= 16 && type <= 21) return Role::Key;
  switch (type) {
    case 32: return Role::Vps;
    case 33: return Role::Sps;
    case 34: return Role::Pps;
    case 35: return Role::Delimiter;
    default: return Role::Other;
  }
}

}  // namespace

std::vector<std::string_view> split_annexb(std::string_view stream) {
  std::vector<std::string_view> units;
  std::size_t at = next_start_code(stream, 0);
  while (at != std::string_view::npos) {
    std::size_t begin = at + 3;
    std::size_t next = next_start_code(stream, begin);
    std::size_t end = next == std::string_view::npos ? stream.size() : next;
    // Zero bytes before the next start code belong to it (or are padding), not to this unit.
    while (end > begin && stream[end - 1] == 0) --end;
    // Empty units are left out, and convert_access_unit relies on that when it reads nal[0].
    if (end > begin) units.push_back(stream.substr(begin, end - begin));
    at = next;
  }
  return units;
}

AccessUnit convert_access_unit(Codec codec, std::string_view annexb) {
  AccessUnit unit;
  for (std::string_view nal : split_annexb(annexb)) {
    Role role = role_of(codec, static_cast<unsigned char>(nal[0]));
    if (role == Role::Delimiter) continue;
    if (role == Role::Key) unit.key = true;
    if (role == Role::Vps && unit.vps.empty()) unit.vps = nal;
    if (role == Role::Sps && unit.sps.empty()) unit.sps = nal;
    if (role == Role::Pps && unit.pps.empty()) unit.pps = nal;
    // Parameter sets stay in the data as well as being copied out above.
    unit.data += ByteWriter().u32(static_cast<std::uint32_t>(nal.size())).bytes(nal).take();
  }
  return unit;
}

}  // namespace corvanta::sim::desktop
