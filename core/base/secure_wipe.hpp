#pragma once
// Overwrites memory that held secrets or captured output before it is
// released, in a way the compiler may not optimise away.

#include <string.h>

#include <string>
#include <vector>

namespace corvanta {

inline void secure_wipe(void* data, size_t size) {
  if (size != 0) explicit_bzero(data, size);
}

// Wipes the whole capacity, not just the live bytes, then empties the string.
inline void secure_wipe(std::string& text) {
  text.resize(text.capacity());
  secure_wipe(text.data(), text.size());
  text.clear();
}

inline void secure_wipe(std::vector<char>& bytes) {
  bytes.resize(bytes.capacity());
  secure_wipe(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace corvanta
