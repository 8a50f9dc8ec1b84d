/*
 * Zeroes a caller's buffer; a null pointer or zero size does nothing.
 */
#include "core/base/secret.hpp"

#include <cstring>

namespace corvanta {

void wipe(void* data, size_t size) {
  if (data && size) explicit_bzero(data, size);
}

}  // namespace corvanta
