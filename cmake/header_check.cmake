# corvanta_header_check(): every product header compiles on its own, as the
# first thing a file includes. A header that leans on what its includer
# included before it breaks the file-by-file build (CORVANTA_UNITY=OFF) and any
# unity batch that orders its sources differently; this finds it in every
# build, as the `header_check` target (part of `all`). Test helpers beside the
# code and the stand-ins (sim/) are left out: the tests that include them are
# their check.
#
# Kept cheap, as most of a header's cost is the headers below it:
# - Each check only parses (-fsyntax-only) and leaves a stamp, so a rebuild
#   checks again only the headers whose includes changed.
# - The standard library's headers come precompiled, once: a missing <vector>
#   would be found only by chance anyway, since they include one another.
#   Other system headers (GTK, GLib) are parsed where they are included: in
#   the precompiled set, their size cost every check more than their parse
#   costs the few headers that include them.
# - A header whose first include is another header of its library (with only
#   comments and <...> includes before it) checks that one too: the latter is
#   then the first thing its file sees. Only the headers that no other header
#   of their library includes first get a check of their own.
option(CORVANTA_HEADER_CHECK "Compile every product header on its own (the header_check target)" ON)
# Headers that are not the product's: test helpers and the stand-ins.
set(CORVANTA_HEADER_CHECK_SKIP "^sim/|/testing/|_test_[a-z]+\\.hpp$|_fixture\\.hpp$|/fake_[^/]*$")

function(corvanta_header_check)
  if(NOT CORVANTA_HEADER_CHECK)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/header_check)
  get_property(libraries GLOBAL PROPERTY CORVANTA_LIBRARIES)
  # Warnings as the libraries build; -pthread as most of them do (it defines
  # _REENTRANT, which the precompiled headers must agree on).
  set(flags -std=gnu++23 ${CORVANTA_WARNINGS} -pthread)
  set(system "")  # the standard headers the checked ones include
  set(stamps "")
  foreach(lib ${libraries})
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(prefix INTERFACE_)
    else()
      set(prefix "")
    endif()
    # Less the compiler's own (given again, it would break #include_next).
    set(include_dirs "$<FILTER:$<TARGET_PROPERTY:${lib},${prefix}INCLUDE_DIRECTORIES>,EXCLUDE,^/usr/include/?$>")
    # Less the empty ones a library's conditions leave.
    set(definitions "$<FILTER:$<TARGET_PROPERTY:${lib},${prefix}COMPILE_DEFINITIONS>,INCLUDE,.>")
    # The include roots of the tree as the library's own sources see them;
    # the rest (GTK, GLib) as system headers, as in its compiles.
    set(roots "$<FILTER:${include_dirs},INCLUDE,^${CMAKE_BINARY_DIR}/layers/>")
    set(others "$<FILTER:${include_dirs},EXCLUDE,^${CMAKE_BINARY_DIR}/layers/>")
    get_property(headers TARGET ${lib} PROPERTY CORVANTA_HEADERS)
    list(FILTER headers EXCLUDE REGEX "${CORVANTA_HEADER_CHECK_SKIP}")
    # The first project include of each header, where nothing but comments,
    # `#pragma once` and <...> includes come before it.
    foreach(header ${headers})
      file(STRINGS ${CMAKE_SOURCE_DIR}/${header} lines)
      set(leading TRUE)
      foreach(line IN LISTS lines)
        if(line MATCHES "^#include <([a-z_]+)>")
          # A standard library header.
          list(APPEND system ${CMAKE_MATCH_1})
        elseif(line MATCHES "^#include \"([^\"]+)\"")
          if(leading)
            set(first_${header} ${CMAKE_MATCH_1})
          endif()
          set(leading FALSE)
        elseif(NOT line MATCHES "^[ \t]*(//.*)?$" AND NOT line STREQUAL "#pragma once")
          set(leading FALSE)
        endif()
      endforeach()
    endforeach()
    # Check the headers no other header includes first, following each one's
    # chain of first includes; then any left (a circle of first includes).
    set(firsts "")
    foreach(header ${headers})
      if(DEFINED first_${header})
        list(APPEND firsts ${first_${header}})
      endif()
    endforeach()
    set(tops "")
    foreach(header ${headers})
      if(NOT header IN_LIST firsts)
        list(APPEND tops ${header})
      endif()
    endforeach()
    set(pending ${headers})
    while(pending)
      if(NOT tops)
        list(GET pending 0 tops)
      endif()
      foreach(top ${tops})
        set(checked ${top})
        set(link ${top})
        while(DEFINED first_${link} AND first_${link} IN_LIST pending
              AND NOT first_${link} IN_LIST checked)
          set(link ${first_${link}})
          list(APPEND checked ${link})
        endwhile()
        list(REMOVE_ITEM pending ${checked})
        set(check ${dir}/${top}.cpp)
        set(stamp ${dir}/${top}.ok)
        # Twice: a header without `#pragma once` fails too. Written only when
        # it changes, so a configure checks nothing again.
        file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${top}\"\n#include \"${top}\"\n")
        list(JOIN checked ", " shown)
        add_custom_command(OUTPUT ${stamp}
          COMMAND ${CMAKE_CXX_COMPILER} ${flags} -fsyntax-only -Winvalid-pch -include ${dir}/standard_headers.hpp
            "-I$<JOIN:${roots},;-I>" "$<$<BOOL:${others}>:-isystem$<JOIN:${others},;-isystem>>"
            "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
            -MD -MF ${stamp}.d -MT ${stamp} -x c++ ${check}
          COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
          DEPENDS ${check} ${dir}/standard_headers.hpp.gch
          DEPFILE ${stamp}.d
          COMMENT "Header alone: ${shown}"
          COMMAND_EXPAND_LISTS VERBATIM)
        list(APPEND stamps ${stamp})
      endforeach()
      set(tops "")
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES system)
  list(SORT system)
  list(TRANSFORM system REPLACE "(.+)" "#include <\\1>")
  list(JOIN system "\n" content)
  file(CONFIGURE OUTPUT ${dir}/standard_headers.hpp CONTENT "${content}\n")
  add_custom_command(OUTPUT ${dir}/standard_headers.hpp.gch
    COMMAND ${CMAKE_CXX_COMPILER} ${flags}
      -MD -MF ${dir}/standard_headers.d -MT ${dir}/standard_headers.hpp.gch
      -x c++-header ${dir}/standard_headers.hpp -o ${dir}/standard_headers.hpp.gch
    DEPENDS ${dir}/standard_headers.hpp
    DEPFILE ${dir}/standard_headers.d
    COMMENT "Precompiling the standard headers of the header check"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(header_check ALL DEPENDS ${stamps})
endfunction()
