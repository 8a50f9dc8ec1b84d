# cmake -DSOURCE_DIR=<tree> -P check_result_spelling.cmake
# Refuses results spelt std::expected<...>: the project's result types
# (corvanta::Expected, vyx::Expected) are std::expected marked [[nodiscard]],
# so only they make a dropped result fail the build.

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is required")
endif()

set(globs "")
foreach(top common core vyx host desktop src sim tests bench)
  foreach(ext c cc cpp h hpp)
    list(APPEND globs ${SOURCE_DIR}/${top}/*.${ext})
  endforeach()
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${globs})
# The two result types themselves.
list(REMOVE_ITEM files ${SOURCE_DIR}/core/base/expected.hpp ${SOURCE_DIR}/vyx/protocol/expected.hpp)

set(refused "")
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "std::expected<")
  if(lines)
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
    list(APPEND refused "${shown}")
  endif()
endforeach()

if(refused)
  list(JOIN refused "\n  " listed)
  message(FATAL_ERROR "results spelt std::expected<...> (write Expected<...>: core/base/expected.hpp, "
                      "or vyx/protocol/expected.hpp in vyx/ and host/; scripts/spell-results respells them):\n  ${listed}")
endif()
list(LENGTH files checked)
message(STATUS "${checked} files spell their results Expected")
