# Shared build rules: warnings for our own code, libraries made of every source
# file below their directories, and one unit-test binary per library.

set(CORVANTA_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CORVANTA_UNITY)
  # A unity batch includes its sources, so g++ takes every type of theirs that
  # uses an anonymous namespace (a test fixture, a GObject's private data) for
  # one declared in a header.
  list(APPEND CORVANTA_WARNINGS -Wno-subobject-linkage)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports impossible overlaps inside std::string, uninitialised
  # members of std::variant alternatives and overflowing writes of a
  # std::variant's index at -O2 and above (known false positives of its
  # -Wrestrict, -Wmaybe-uninitialized and -Wstringop-overflow); debug builds
  # keep the last two.
  list(APPEND CORVANTA_WARNINGS -Wno-restrict
       $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized> $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overflow>)
endif()

# corvanta_include_root(ROOT DIRS dir... [EXCLUDE dir...])
# Every library sees only its own folders and those of the libraries it links:
# its include root holds links to its folders alone (each at its path from the
# source root), so an include that reaches a folder it does not link does not
# resolve. A folder with an excluded sub-folder is rebuilt from links to its
# other entries.
function(corvanta_include_root root)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE" ${ARGN})
  # Rebuilt at every configure, so a folder that moved leaves no stale link;
  # removing a link never touches what it points to.
  file(REMOVE_RECURSE ${root})
  foreach(dir ${ARG_DIRS})
    corvanta_link_folder(${root} ${dir} "${ARG_EXCLUDE}")
  endforeach()
endfunction()

function(corvanta_link_folder root dir excluded)
  set(target ${root}/${dir})
  # A folder below one that is linked already is seen through that link.
  set(above ${dir})
  while(above MATCHES "/")
    get_filename_component(above ${above} DIRECTORY)
    if(IS_SYMLINK ${root}/${above})
      return()
    endif()
  endwhile()
  set(split FALSE)
  foreach(skip ${excluded})
    if(skip MATCHES "^${dir}/")
      set(split TRUE)
    endif()
  endforeach()
  get_filename_component(parent ${target} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT split)
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${target} SYMBOLIC)
    return()
  endif()
  file(MAKE_DIRECTORY ${target})
  file(GLOB entries RELATIVE ${CMAKE_SOURCE_DIR}/${dir} LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${dir}/*)
  foreach(entry ${entries})
    if(NOT "${dir}/${entry}" IN_LIST excluded)
      corvanta_link_folder(${root} ${dir}/${entry} "${excluded}")
    endif()
  endforeach()
endfunction()

# corvanta_library(NAME DIRS dir... [EXCLUDE dir...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Sources are the *.cpp files below DIRS except *_test.cpp; tests are built by
# corvanta_unit_tests from the *_test.cpp files of the same directories.
function(corvanta_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  set(sources "")
  set(tests "")
  foreach(dir ${ARG_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(dir ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${dir}/")
  endforeach()
  set(tests ${sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_bench\\.cpp$")
  set(include_root ${CMAKE_BINARY_DIR}/layers/${name})
  corvanta_include_root(${include_root} DIRS ${ARG_DIRS} EXCLUDE ${ARG_EXCLUDE})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${include_root})
    target_compile_options(${name} PRIVATE ${CORVANTA_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # Nothing compiled yet: the name still links, so dependants need no special case.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_root})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
  set_property(TARGET ${name} PROPERTY CORVANTA_TESTS "${tests}")
  # Headers for the self-containment check (corvanta_header_check).
  set(headers "")
  foreach(dir ${ARG_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${dir}/*.hpp)
    list(APPEND headers ${found})
  endforeach()
  foreach(dir ${ARG_EXCLUDE})
    list(FILTER headers EXCLUDE REGEX "^${dir}/")
  endforeach()
  set_property(TARGET ${name} PROPERTY CORVANTA_HEADERS "${headers}")
  set_property(GLOBAL APPEND PROPERTY CORVANTA_LIBRARIES ${name})
endfunction()

# Every test program runs below the test guard (tests/env/test_guard.cpp), so
# nothing a test starts outlives it, whether it passes, fails or times out.
set(CORVANTA_TEST_GUARD ${CMAKE_BINARY_DIR}/tests/corvanta-test-guard)

# corvanta_unit_tests(LIBRARY [DEPS ...]): one gtest binary of the library's *_test.cpp files.
function(corvanta_unit_tests lib)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  get_property(tests TARGET ${lib} PROPERTY CORVANTA_TESTS)
  if(NOT tests)
    return()
  endif()
  add_executable(${lib}_tests ${tests})
  set_target_properties(${lib}_tests PROPERTIES UNITY_BUILD_BATCH_SIZE ${CORVANTA_UNITY_TEST_BATCH})
  # Test binaries are written into their library's directory of the build tree.
  target_compile_options(${lib}_tests PRIVATE ${CORVANTA_WARNINGS})
  target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${lib}_tests PROPERTIES CROSSCOMPILING_EMULATOR ${CORVANTA_TEST_GUARD})
  add_dependencies(${lib}_tests corvanta-test-guard)
  gtest_discover_tests(${lib}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit TIMEOUT 300)
endfunction()

# corvanta_gtest(NAME LABEL label SOURCES... [DEPS ...] [ENVIRONMENT ...] [RESOURCE_LOCK ...]
#                [INPUT_DISPLAY] [SERIAL] [AS_USER] [ROOT_SKIPS filter]): a gtest binary for tests/ whose
# tests ctest runs one process each.
# ROOT_SKIPS names (as a gtest filter) the tests that only skip as root because other registrations
# run them as the test user: they are not discovered, so no process starts just to skip.
# RESOURCE_LOCK names shared resources (a bus name, say) whose tests must not run in parallel.
# INPUT_DISPLAY runs each test on an input display of its own (the input_display resource): tests
# that move the real pointer, press real keys or own the clipboard, which another test's window
# would disturb. SERIAL runs each test alone, with nothing else running. AS_USER runs test discovery and
# each test as the unprivileged test user (tests/run-as-user).
function(corvanta_gtest name)
  cmake_parse_arguments(ARG "SERIAL;INPUT_DISPLAY;AS_USER" "LABEL;ROOT_SKIPS" "SOURCES;DEPS;ENVIRONMENT;RESOURCE_LOCK"
    ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${CORVANTA_UNITY_TEST_BATCH})
  target_compile_options(${name} PRIVATE ${CORVANTA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} corvanta_test_headers GTest::gtest GTest::gmock GTest::gtest_main)
  # A test sees the folders of its own sources, the shared fixtures and what it links.
  set(dirs "")
  foreach(source ${ARG_SOURCES})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(dir ${source} DIRECTORY)
    file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${dir})
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  list(SORT dirs)
  corvanta_include_root(${CMAKE_BINARY_DIR}/layers/${name} DIRS ${dirs})
  target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/layers/${name})
  set(locks ${ARG_RESOURCE_LOCK})
  # Launchers the tests run through, outermost first.
  set(launchers ${CORVANTA_TEST_GUARD})
  add_dependencies(${name} corvanta-test-guard)
  if(ARG_INPUT_DISPLAY)
    list(APPEND launchers ${CMAKE_SOURCE_DIR}/tests/env/on-input-display)
  endif()
  if(ARG_AS_USER)
    list(APPEND launchers ${CMAKE_SOURCE_DIR}/tests/run-as-user)
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launchers}")
  set(extra "")
  if(ARG_SERIAL)
    list(APPEND extra RUN_SERIAL TRUE)
  endif()
  set(filter "")
  if(ARG_ROOT_SKIPS)
    set(filter TEST_FILTER "-${ARG_ROOT_SKIPS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60 ${filter}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 600 ${extra})
  if(ARG_ENVIRONMENT OR locks OR ARG_INPUT_DISPLAY)
    # Test discovery hands each list entry on as its own argument, so a second
    # entry would be taken for a property name and never set. Set whole lists
    # once the discovered tests (`<name>_TESTS`) are known.
    set(properties "")
    if(ARG_ENVIRONMENT)
      string(APPEND properties " ENVIRONMENT \"${ARG_ENVIRONMENT}\"")
    endif()
    if(locks)
      string(APPEND properties " RESOURCE_LOCK \"${locks}\"")
    endif()
    if(ARG_INPUT_DISPLAY)
      string(APPEND properties " RESOURCE_GROUPS input_display:1")
    endif()
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(GENERATE OUTPUT "${script}" CONTENT
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES${properties})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()
