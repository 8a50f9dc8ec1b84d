# cmake -DSOURCE_DIR=<tree> -P check_relative_includes.cmake
# Refuses quoted includes that climb out of the including file's folder
# ("../app/name_limits.hpp"): the compiler resolves them next to the file
# before any include root, so they would reach past a library's layer.
# Also refuses the arrows between folders of one library that its include
# root cannot see (below).

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is required")
endif()

# Folders of one library that must not include another of its folders:
# "FROM=TO" refuses every quoted include of TO/... in a file below FROM/.
# The UI host's views reach the text fields only through the hooks, so the
# text fields (which refresh their view's accessibility) stay above them.
set(refused_arrows "host/view=host/text_field")

set(globs "")
foreach(top core vyx host desktop src sim tests bench)
  foreach(ext c cc cpp h hpp)
    list(APPEND globs ${SOURCE_DIR}/${top}/*.${ext})
  endforeach()
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${globs})

set(refused "")
foreach(file ${files})
  file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" target "${line}")
    if(target MATCHES "(^|/)\\.\\.(/|$)")
      list(APPEND refused "${shown}: #include \"${target}\" leaves its folder (name the path from the include root instead)")
    endif()
    foreach(arrow ${refused_arrows})
      string(REPLACE "=" ";" arrow ${arrow})
      list(GET arrow 0 from)
      list(GET arrow 1 to)
      string(FIND "${shown}" "${from}/" at_from)
      string(FIND "${target}" "${to}/" at_to)
      if(at_from EQUAL 0 AND at_to EQUAL 0)
        list(APPEND refused "${shown}: #include \"${target}\": ${from}/ does not include ${to}/")
      endif()
    endforeach()
  endforeach()
endforeach()

if(refused)
  list(JOIN refused "\n  " listed)
  message(FATAL_ERROR "refused includes:\n  ${listed}")
endif()
list(LENGTH files checked)
message(STATUS "${checked} files include nothing outside their folders and no refused folder")
