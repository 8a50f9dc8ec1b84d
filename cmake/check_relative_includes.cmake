# cmake -DSOURCE_DIR=<tree> -P check_relative_includes.cmake
# Refuses quoted includes that climb out of the including file's folder
# ("../app/name_limits.hpp"): the compiler resolves them next to the file
# before any include root, so they would reach past a library's layer.

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is required")
endif()

set(globs "")
foreach(top core vyx host desktop src sim tests bench)
  foreach(ext c cc cpp h hpp)
    list(APPEND globs ${SOURCE_DIR}/${top}/*.${ext})
  endforeach()
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${globs})

set(refused "")
foreach(file ${files})
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" target "${line}")
    if(target MATCHES "(^|/)\\.\\.(/|$)")
      file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
      list(APPEND refused "${shown}: #include \"${target}\"")
    endif()
  endforeach()
endforeach()

if(refused)
  list(JOIN refused "\n  " listed)
  message(FATAL_ERROR "includes that leave their folder (name the path from the include root instead):\n  ${listed}")
endif()
list(LENGTH files checked)
message(STATUS "${checked} files include nothing outside their folders")
