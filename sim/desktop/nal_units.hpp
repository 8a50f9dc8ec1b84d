#pragma once
// Turns an encoder's Annex-B access unit into what the frame record carries:
// NAL units with 4-byte big-endian length prefixes, and the parameter sets
// that the format record carries without start codes.

#include <string>
#include <string_view>
#include <vector>

#include "sim/desktop/records.hpp"

namespace corvanta::sim::desktop {

// The NAL units of an Annex-B byte stream, start codes and trailing zero bytes removed.
std::vector<std::string_view> split_annexb(std::string_view stream);

struct AccessUnit {
  std::string data;  // length-prefixed NAL units, access unit delimiters dropped
  bool key = false;  // holds an IDR (or, for H.265, an IRAP) picture
  std::string vps, sps, pps;  // the first of each found in the unit
};

AccessUnit convert_access_unit(Codec codec, std::string_view annexb);

}  // namespace corvanta::sim::desktop
