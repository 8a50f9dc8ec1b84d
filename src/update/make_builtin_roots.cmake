# Writes a C++ source holding the trusted web PKI roots as one PEM bundle:
# every certificate Debian's ca-certificates ships, in name order.
# Arguments: CERTIFICATE_DIR, OUTPUT.
file(GLOB certificates "${CERTIFICATE_DIR}/*.crt")
list(SORT certificates)
list(LENGTH certificates count)
if(count EQUAL 0)
  message(FATAL_ERROR "no root certificates in ${CERTIFICATE_DIR}: install ca-certificates")
endif()
set(literals "")
foreach(certificate IN LISTS certificates)
  file(READ "${certificate}" pem)
  string(APPEND literals "    R\"pem(${pem})pem\"\n")
endforeach()
file(WRITE "${OUTPUT}.new"
"// Made at build time from ${CERTIFICATE_DIR} (${count} certificates).
#include \"src/update/builtin_roots.hpp\"

namespace corvanta::update {

std::string_view builtin_root_certificates() {
  static constexpr char kBundle[] =
${literals}    \"\";
  return {kBundle, sizeof kBundle - 1};
}

}  // namespace corvanta::update
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
