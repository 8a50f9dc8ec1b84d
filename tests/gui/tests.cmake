# Widget tests of the UI host on the test display, drawn by the cairo renderer.
# GTK and fontconfig keep process-lifetime allocations that are not leaks of
# ours. The harness picks the cairo renderer.
foreach(suite view_widget gtk_compat surface apply_host_op hit_testing navigation canvas_view system text_input
              file_drop selectable_view)
  corvanta_gtest(host_${suite}_gui_tests LABEL gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/${suite}_test.cpp
    DEPS vyx_host_widget_harness
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")
endforeach()

# File dialogs answered in-process, the trash in a temporary home, the file
# manager as a stand-in on a private bus.
corvanta_gtest(host_file_requests_gui_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/file_requests_test.cpp
  DEPS vyx_host_widget_harness corvanta_test_support
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# Text selection with the real pointer of the test display: alone.
corvanta_gtest(host_selection_pointer_gui_tests LABEL gui SERIAL
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/selection_pointer_test.cpp
  DEPS vyx_host_widget_harness host_text_fixture
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# Hosts with the desktop's portal and accessibility stand-ins on a private
# bus; each test is its own process, since the watchers install once.
corvanta_gtest(host_display_watcher_gui_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/display_watcher_test.cpp
  DEPS vyx_host_widget_harness corvanta_test_support
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# Accessibility and layout animation of views, checked through GTK's test
# accessibility backend.
corvanta_gtest(host_accessibility_gui_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/accessibility_test.cpp ${CMAKE_CURRENT_LIST_DIR}/host/layout_animation_test.cpp
  DEPS vyx_host_widget_harness
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1" "GTK_A11Y=test")

# Image loading, views, animation and drawing, with worker threads and a
# local HTTP server.
corvanta_gtest(host_image_view_gui_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/image_view_test.cpp
  DEPS vyx_host_widget_harness
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# Shortcuts pressed through xdotool: the display's one keyboard, so alone.
corvanta_gtest(host_keymap_gui_tests LABEL gui SERIAL
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/keymap_test.cpp ${CMAKE_CURRENT_LIST_DIR}/host/text_keys_test.cpp
  DEPS vyx_host_widget_harness
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# Two hosts in two windows, one destroyed while the other is used through
# the display's pointer and keyboard: alone.
corvanta_gtest(host_two_hosts_gui_tests LABEL gui SERIAL
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/two_hosts_test.cpp
  DEPS vyx_host_widget_harness
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# In-window prompts; one test clicks through xdotool, so alone.
corvanta_gtest(host_dialog_gui_tests LABEL gui SERIAL
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/dialog_test.cpp
  DEPS vyx_host_widget_harness
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# Window chrome and menus with real pointer and key events, and a stand-in
# (over Xlib) for the window manager's state keeping; alone.
pkg_check_modules(X11_CLIENT REQUIRED IMPORTED_TARGET x11)
corvanta_gtest(host_chrome_gui_tests LABEL gui SERIAL
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/chrome_test.cpp ${CMAKE_SOURCE_DIR}/tests/support/state_keeper.cpp
  DEPS vyx_host_widget_harness PkgConfig::X11_CLIENT
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# The application's main window: its chrome and style sheets, and the window
# with its pump and quit sequence, each test in its own process; once more
# as an unprivileged user, who may start the stand-in daemon for a mesh.
set(CORVANTA_MAIN_WINDOW_OUTPUT ${CMAKE_BINARY_DIR}/tests/main_window_output)
file(MAKE_DIRECTORY ${CORVANTA_MAIN_WINDOW_OUTPUT})
file(CHMOD ${CORVANTA_MAIN_WINDOW_OUTPUT} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
corvanta_gtest(main_window_gui_tests LABEL gui RESOURCE_LOCK corvanta_main_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/window_chrome_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app/main_window_test.cpp
  DEPS vyx_host_widget_harness corvanta_native corvanta_test_support
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1" "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>"
    "CORVANTA_TEST_OUTPUT_DIR=${CORVANTA_MAIN_WINDOW_OUTPUT}")
add_dependencies(main_window_gui_tests corvanta-sim)
# One process per test, each alone: the mesh start's launch check and the
# backstop's clock are real time, which a crowded machine stretches.
foreach(case OpensStyledBeforeStartUpFollowsThePortalSchemeAndQuitsAtOnce
        AWorkflowThatNeverEndsIsLeftAtTheQuitBackstop ARunningMeshKeepsTheAppBehindAHiddenWindowUntilQuit)
  add_test(NAME gui.main_window_as_unprivileged_user.${case}
    COMMAND ${CORVANTA_TESTS_DIR}/run-as-user $<TARGET_FILE:main_window_gui_tests> --gtest_filter=MainWindowTest.${case})
  set_tests_properties(gui.main_window_as_unprivileged_user.${case} PROPERTIES LABELS gui TIMEOUT 300
    RUN_SERIAL TRUE
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1;CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>;CORVANTA_TEST_OUTPUT_DIR=${CORVANTA_MAIN_WINDOW_OUTPUT}")
endforeach()

# The program itself: its window and Ctrl+Q, as an unprivileged user.
add_test(NAME gui.corvanta_linux_quits_on_control_q
  COMMAND ${CORVANTA_TESTS_DIR}/run-as-user ${CORVANTA_TESTS_DIR}/gui/app/quit_check
    $<TARGET_FILE:corvanta-linux> $<TARGET_FILE:corvanta-sim>)
# GTK and fontconfig keep process-lifetime allocations that are not leaks of ours.
set_tests_properties(gui.corvanta_linux_quits_on_control_q PROPERTIES LABELS gui TIMEOUT 120
  RESOURCE_LOCK "corvanta_application_id;corvanta_main_window"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")
# The same from the About window, opened through the exported action.
add_test(NAME gui.corvanta_linux_quits_on_control_q_in_about
  COMMAND ${CORVANTA_TESTS_DIR}/run-as-user ${CORVANTA_TESTS_DIR}/gui/app/quit_check
    $<TARGET_FILE:corvanta-linux> $<TARGET_FILE:corvanta-sim> about)
set_tests_properties(gui.corvanta_linux_quits_on_control_q_in_about PROPERTIES LABELS gui TIMEOUT 120
  RESOURCE_LOCK "corvanta_application_id;corvanta_main_window"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# The application menu, the updater it starts with the window and the About
# window, in-process as the test user: a signed feed on loopback HTTPS, the
# portal's stand-in on a private bus, clicks and keys through xdotool (so
# each test alone, in a process of its own).
add_executable(app_menu_gui_tests ${CMAKE_CURRENT_LIST_DIR}/app/app_menu_test.cpp)
target_compile_options(app_menu_gui_tests PRIVATE ${CORVANTA_WARNINGS})
target_compile_definitions(app_menu_gui_tests PRIVATE CORVANTA_TESTS_DIR="${CORVANTA_TESTS_DIR}")
target_link_libraries(app_menu_gui_tests PRIVATE vyx_host_widget_harness corvanta_native corvanta_test_support
  corvanta_update_testing GTest::gtest GTest::gtest_main)
foreach(case TheMenuOffersAboutAndACheckThatAsksTheFeedOnce AsBuiltHereNoSignedFeedIsConfiguredAndTheCheckIsGreyed
        WithoutAQuitHandlerTheMenuHasOneSectionAndNoAccelerator ABackgroundCheckGreysTheCheckUntilItEnds
        QuickClicksOnTheVersionUnlockTheMeterAndCtrlQQuits TheCaptionCountsARunAndClearsTwoSecondsAfterItsLastChange
        TheAboutWindowFollowsTheMainWindowIntoTheDarkAndBack TheLogoIsTheBuiltInDrawingOrTheIconName)
  add_test(NAME gui.app_menu_as_unprivileged_user.${case}
    COMMAND ${CORVANTA_TESTS_DIR}/run-as-user $<TARGET_FILE:app_menu_gui_tests> --gtest_filter=AppMenuTest.${case})
  set_tests_properties(gui.app_menu_as_unprivileged_user.${case} PROPERTIES LABELS gui TIMEOUT 300 RUN_SERIAL TRUE
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1;CORVANTA_TEST_OUTPUT_DIR=${CORVANTA_MAIN_WINDOW_OUTPUT}")
endforeach()
