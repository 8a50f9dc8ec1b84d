# Run by cpack in each package's staging tree before it is packed. The marker
# says which format this package is, which is what the updater downloads and
# how it installs it. Each format also gets its own documents where its tools
# look for them: Debian's copyright file, changelog and lintian overrides, the
# rpm's licence text.
set(usr "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

# Copies `source` to `directory` below /usr as `name`, readable by everyone,
# with the directories it makes open to everyone whatever the umask.
function(stage source directory name)
  set(at "${usr}")
  foreach(part IN LISTS directory)
    set(at "${at}/${part}")
    if(NOT IS_DIRECTORY "${at}")
      file(MAKE_DIRECTORY "${at}")
      file(CHMOD "${at}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  file(COPY_FILE "${source}" "${at}/${name}")
  file(CHMOD "${at}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

if(CPACK_GENERATOR STREQUAL "DEB")
  set(format deb)
  stage("${CPACK_CORVANTA_DEB_COPYRIGHT}" "share;doc;corvanta-linux" copyright)
  stage("${CPACK_CORVANTA_DEB_CHANGELOG}" "share;doc;corvanta-linux" changelog.Debian.gz)
  stage("${CPACK_CORVANTA_DEB_LINTIAN_OVERRIDES}" "share;lintian;overrides" corvanta-linux)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(format rpm)
  stage("${CPACK_CORVANTA_LICENSE}" "share;licenses;corvanta-linux" COPYING)
else()
  message(FATAL_ERROR "no package format marker for the generator ${CPACK_GENERATOR}")
endif()
file(WRITE "${usr}/share/corvanta/package-format" "${format}\n")
