# Run by cpack in each package's staging tree before it is packed: the marker
# says which format this package is, which is what the updater downloads and
# how it installs it.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(format deb)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(format rpm)
else()
  message(FATAL_ERROR "no package format marker for the generator ${CPACK_GENERATOR}")
endif()
file(WRITE "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/corvanta/package-format" "${format}\n")
