# Widget tests of the UI host on the test display, drawn by the cairo renderer.
# The host's widget tests that need no real input: one binary (ctest still runs
# each test in its own process), so its sources compile in batches. GTK and
# fontconfig keep process-lifetime allocations that are not leaks of ours; the
# harness picks the cairo renderer. File dialogs are answered in-process, the
# trash lives in a temporary home and the file manager is a stand-in on a
# private bus; the display watcher's tests bring the portal and accessibility
# stand-ins on a private bus.
set(host_widget_tests "")
foreach(suite gtk_compat surface apply_host_op hit_testing navigation canvas_view file_drop
              file_requests display_watcher image_view)
  list(APPEND host_widget_tests ${CMAKE_CURRENT_LIST_DIR}/host/${suite}_test.cpp)
endforeach()
foreach(suite input/scroll_keys input/scroll_drag input/span render/view_painting render/shader_views
              render/frame_timing scroll/scroll_motion scroll/scroll_targeting native_view/native_views
              native_view/video_view)
  list(APPEND host_widget_tests ${CORVANTA_TESTS_DIR}/${suite}_test.cpp)
endforeach()
corvanta_gtest(host_gui_tests LABEL gui
  SOURCES ${host_widget_tests}
  DEPS vyx_host_widget_harness native_view_fixture native_view_media_clips host_text_fixture corvanta_test_support
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# Views drawn at scale 2: the whole binary runs with GDK_SCALE=2.
corvanta_gtest(host_view_widget_gui_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/view_widget_test.cpp
  DEPS vyx_host_widget_harness
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# The host's tests with the real pointer, keys and clipboard of a display
# (xdotool, text selection, shortcuts, prompts clicked through, window chrome
# and menus with a stand-in over Xlib for the window manager's state keeping,
# text views, pastes, two hosts side by side with one destroyed): on the second
# test display, one at a time.
pkg_check_modules(X11_CLIENT REQUIRED IMPORTED_TARGET x11)
corvanta_gtest(host_input_gui_tests LABEL gui INPUT_DISPLAY
  SOURCES ${CORVANTA_TESTS_DIR}/input/pointer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/host/selection_pointer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/host/keymap_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/host/text_keys_test.cpp ${CMAKE_CURRENT_LIST_DIR}/host/dialog_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/host/chrome_test.cpp ${CMAKE_CURRENT_LIST_DIR}/host/system_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/host/text_input_test.cpp ${CMAKE_CURRENT_LIST_DIR}/host/selectable_view_test.cpp
          ${CORVANTA_TESTS_DIR}/text/text_drawing_test.cpp ${CORVANTA_TESTS_DIR}/text/text_view_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/host/two_hosts_test.cpp ${CORVANTA_TESTS_DIR}/support/state_keeper.cpp
  DEPS vyx_host_widget_harness host_text_fixture PkgConfig::X11_CLIENT
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# Accessibility and layout animation of views, checked through GTK's test
# accessibility backend.
corvanta_gtest(host_accessibility_gui_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/accessibility_test.cpp ${CMAKE_CURRENT_LIST_DIR}/host/layout_animation_test.cpp
  DEPS vyx_host_widget_harness
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1" "GTK_A11Y=test")

# The application's main window: its chrome and style sheets, and the window
# with its pump and quit sequence (the chrome tests copy to the clipboard, so
# on the second display), each test in its own process; once more
# as an unprivileged user, who may start the stand-in daemon for a mesh.
set(CORVANTA_MAIN_WINDOW_OUTPUT ${CMAKE_BINARY_DIR}/tests/main_window_output)
file(MAKE_DIRECTORY ${CORVANTA_MAIN_WINDOW_OUTPUT})
file(CHMOD ${CORVANTA_MAIN_WINDOW_OUTPUT} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
corvanta_gtest(main_window_gui_tests LABEL gui INPUT_DISPLAY RESOURCE_LOCK corvanta_main_window
  ROOT_SKIPS "LongNamesWindowTest.*:MeshHeaderWindowTest.*:MeshStatusWindowTest.*:PeerListWindowTest.*:PeerDetailWindowTest.*:CreateJoinWindowTest.*:SettingsWindowTest.*:ViewerWindowTest.*:ViewerCardWindowTest.*:InviteWindowTest.*:SharingWindowTest.*:CloseDelays/HiddenWindowTest.*"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/window_chrome_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app/main_window_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/mesh_header_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app/mesh_status_window_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/peer_list_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app/create_join_window_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/settings_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app/viewer_window_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/invite_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app/sharing_window_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/long_names_window_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/allocation_counter.cpp
  DEPS vyx_host_widget_harness corvanta_native corvanta_test_support sim_raw_client
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1" "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>"
    "CORVANTA_TEST_OUTPUT_DIR=${CORVANTA_MAIN_WINDOW_OUTPUT}")
add_dependencies(main_window_gui_tests corvanta-sim)
# One process per test.
foreach(case OpensStyledBeforeStartUpFollowsThePortalSchemeAndQuitsAtOnce
        AWorkflowThatNeverEndsIsLeftAtTheQuitBackstop ARunningMeshKeepsTheAppBehindAHiddenWindowUntilQuit)
  add_test(NAME gui.main_window_as_unprivileged_user.${case}
    COMMAND ${CORVANTA_TESTS_DIR}/run-as-user $<TARGET_FILE:main_window_gui_tests> --gtest_filter=*.${case}:*.${case}/*)
  set_tests_properties(gui.main_window_as_unprivileged_user.${case} PROPERTIES LABELS gui TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1;CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>;CORVANTA_TEST_OUTPUT_DIR=${CORVANTA_MAIN_WINDOW_OUTPUT}")
endforeach()

# Window tests over the real start-up and the stand-in daemon program, as an
# unprivileged user: clicks and typing of the real pointer and keyboard, so on
# an input display of their own.
function(corvanta_sim_window_tests name suite)
  foreach(case ${ARGN})
    add_test(NAME gui.${name}.${case}
      COMMAND ${CORVANTA_TESTS_DIR}/env/on-input-display ${CORVANTA_TESTS_DIR}/run-as-user
        $<TARGET_FILE:main_window_gui_tests> --gtest_filter=${suite}.${case})
    set_tests_properties(gui.${name}.${case} PROPERTIES LABELS gui TIMEOUT 300 RESOURCE_GROUPS input_display:1
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1;CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>;CORVANTA_TEST_OUTPUT_DIR=${CORVANTA_MAIN_WINDOW_OUTPUT}")
  endforeach()
endfunction()

# The mesh header: Start clicked, then Stop while it connects; the hints of
# the rail and the gear.
corvanta_sim_window_tests(mesh_header_as_unprivileged_user MeshHeaderWindowTest
  AStoppedMeshStartsFromTheHeaderAndShowsItsRisingUptime AnOldDaemonProgramLeavesOnlyTheStartUpFailure
  WithoutTheDaemonProgramTheWindowSaysWhereItLookedAndWhatToDo HintsShowWholeInsideTheWindow)

# The peer list of the stand-in's demo mesh over the real start-up, as an
# unprivileged user: a row clicked open with the real pointer.
add_test(NAME gui.peer_list_as_unprivileged_user
  COMMAND ${CORVANTA_TESTS_DIR}/env/on-input-display ${CORVANTA_TESTS_DIR}/run-as-user
    $<TARGET_FILE:main_window_gui_tests> --gtest_filter=PeerListWindowTest.*)
set_tests_properties(gui.peer_list_as_unprivileged_user PROPERTIES LABELS gui TIMEOUT 300
  RESOURCE_GROUPS input_display:1
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1;CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>;CORVANTA_TEST_OUTPUT_DIR=${CORVANTA_MAIN_WINDOW_OUTPUT}")

# A peer's detail: its disabled buttons' reasons under the pointer.
corvanta_sim_window_tests(peer_detail_as_unprivileged_user PeerDetailWindowTest
  DisabledButtonsShowTheirReasonsUnderThePointer)

# The create-or-join page: a mesh created, a join that fails, a rejoin.
corvanta_sim_window_tests(create_join_as_unprivileged_user CreateJoinWindowTest
  AFreshHomeCreatesTheMeshTypedIntoTheForm AFailedJoinShowsItsFailureUnderTheInviteLink
  RejoinOnALegacyMembershipAsksForConfirmation)

# The settings page: what is typed stays across status polls.
corvanta_sim_window_tests(settings_as_unprivileged_user SettingsWindowTest
  TheDemoMeshsSettingsKeepWhatIsTypedAcrossStatusPolls AMeshOnTheBuiltInRendezvousHasOnlyItsNamesAndMoveMesh)
# The settings action bar and the access selectors: save, apply, a change made
# elsewhere, a service-managed mesh, the Writes list.
corvanta_sim_window_tests(settings_bar_as_unprivileged_user SettingsWindowTest
  ADisplayNameSavedThenAppliedRestartsTheMeshUnderItsNewName AServiceManagedMeshSaysItsChangesWaitForTheService
  AMeshWithoutAPasswordSavesWithoutACacheWarning ClearEmptiesThePasswordFieldAndASaveSaysSaved
  AFileChangedBehindAPendingEditOffersReloadAndReapply TheWritesListOverFilesAtAdminsRefusesMembers)
# The text fields as a screen reader finds them.
corvanta_sim_window_tests(settings_accessibility_as_unprivileged_user SettingsAccessibilityTest
  TypedValuesReachTheTextBoxesButAPasswordDoesNot)
corvanta_sim_window_tests(settings_focus_as_unprivileged_user SettingsWindowTest
  AFocusedFieldShowsTheCreatePagesFocusRing)

# The add-device wizard over the demo mesh: the code, a request approved, a
# revoked invite; and two homes that meet through a copied link.
corvanta_sim_window_tests(invite_window_as_unprivileged_user InviteWindowTest
  TheCodeCountsDownAndAnApprovedDeviceIsAnnouncedWithItsRole ARevokedInviteOffersTryAgain
  TwoHomesMeetThroughACopiedLinkAndAnApproval TheFirstJoinLeadsToSharingWhereFinishSavesTheChoices)

# Sharing this computer's desktop: the mesh page's card, the settings page's
# section, and consent requests sent, refused and left unanswered.
corvanta_sim_window_tests(sharing_window_as_unprivileged_user SharingWindowTest
  DesktopForMembersThenAskAgainFromTheSettingsPage ASessionEnvironmentBlockerShowsItsCommand
  ARefusedRequestThenOneThatIsNeverAnswered)

# Names at the forms' limits: the mesh header, the peer rows, the settings
# fields and an access level list, the wizard's joined page; at scale 1 and
# once more at scale 2.
set(long_names_cases TheHeaderPeersAndSettingsFitNamesAtTheFormsLimits TheJoinedPageFitsALongDeviceName)
corvanta_sim_window_tests(long_names_as_unprivileged_user LongNamesWindowTest ${long_names_cases})
# The window at scale 2 is 1120 x 1360 pixels: on a display of its own, big
# enough to hold it.
foreach(case ${long_names_cases})
  add_test(NAME gui.long_names_at_scale_2_as_unprivileged_user.${case}
    COMMAND ${CORVANTA_TESTS_DIR}/env/on-own-display 2560x1600 ${CORVANTA_TESTS_DIR}/run-as-user
      $<TARGET_FILE:main_window_gui_tests> --gtest_filter=LongNamesWindowTest.${case})
  set_tests_properties(gui.long_names_at_scale_2_as_unprivileged_user.${case} PROPERTIES LABELS gui TIMEOUT 300
    ENVIRONMENT "GDK_SCALE=2;RUN_AS_USER_KEEP=GDK_SCALE;ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1;CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>;CORVANTA_TEST_OUTPUT_DIR=${CORVANTA_MAIN_WINDOW_OUTPUT}")
endforeach()

# The programs as scripts/run starts them, in a fresh HOME: the demo mesh's
# page and the settings region reached with keys, with screenshots.
add_test(NAME gui.corvanta_linux_run_check
  COMMAND ${CORVANTA_TESTS_DIR}/env/on-input-display ${CORVANTA_TESTS_DIR}/run-as-user ${CORVANTA_TESTS_DIR}/gui/app/run_check
    $<TARGET_FILE:corvanta-linux> $<TARGET_FILE:corvanta-sim>)
set_tests_properties(gui.corvanta_linux_run_check PROPERTIES LABELS gui TIMEOUT 300
  RESOURCE_LOCK "corvanta_application_id;corvanta_main_window" RESOURCE_GROUPS input_display:1
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1;CORVANTA_TEST_OUTPUT_DIR=${CORVANTA_MAIN_WINDOW_OUTPUT}")

# The mesh page's status area and membership panel.
corvanta_sim_window_tests(mesh_status_window_as_unprivileged_user MeshStatusWindowTest
  AStoppedMeshAsksForStartAndAStartingOneSaysSo AFailedStartShowsItsMessageBesideStartAndStop
  AKilledDaemonThatRanHalfAMinuteIsStartedAgain ADaemonThatDiesSoonAfterItsStartStaysFailed
  StopDuringASlowStartEndsItAtOnce ARunningMeshWithoutOtherDevicesSuggestsInvite
  ALegacyMembershipOffersRejoinAndMakeOwner AnUninstallWaitsForAStartingMeshAndOpeningItSaysNothingOnThePage)

# The program as a screen reader and a keyboard user meet it: the real
# accessibility bus on a session bus of each test's own, focus events read
# back from it, Save pressed through its accessible action, and keyboard-only
# runs of create, save, back and a selector's options.
foreach(mode reader create save back options)
  add_test(NAME gui.corvanta_linux_a11y_${mode}
    COMMAND ${CORVANTA_TESTS_DIR}/env/on-input-display ${CORVANTA_TESTS_DIR}/run-as-user ${CORVANTA_TESTS_DIR}/gui/app/a11y_check
      ${mode} $<TARGET_FILE:corvanta-linux> $<TARGET_FILE:corvanta-sim>)
  set_tests_properties(gui.corvanta_linux_a11y_${mode} PROPERTIES LABELS gui TIMEOUT 300
    RESOURCE_LOCK "corvanta_application_id;corvanta_main_window" RESOURCE_GROUPS input_display:1
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1;CORVANTA_TEST_OUTPUT_DIR=${CORVANTA_MAIN_WINDOW_OUTPUT}")
endforeach()

# The program itself: its window and Ctrl+Q, as an unprivileged user.
add_test(NAME gui.corvanta_linux_quits_on_control_q
  COMMAND ${CORVANTA_TESTS_DIR}/env/on-input-display ${CORVANTA_TESTS_DIR}/run-as-user ${CORVANTA_TESTS_DIR}/gui/app/quit_check
    $<TARGET_FILE:corvanta-linux> $<TARGET_FILE:corvanta-sim>)
# GTK and fontconfig keep process-lifetime allocations that are not leaks of ours.
set_tests_properties(gui.corvanta_linux_quits_on_control_q PROPERTIES LABELS gui TIMEOUT 120
  RESOURCE_LOCK "corvanta_application_id;corvanta_main_window" RESOURCE_GROUPS input_display:1
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")
# The same from the About window, opened through the exported action.
add_test(NAME gui.corvanta_linux_quits_on_control_q_in_about
  COMMAND ${CORVANTA_TESTS_DIR}/env/on-input-display ${CORVANTA_TESTS_DIR}/run-as-user ${CORVANTA_TESTS_DIR}/gui/app/quit_check
    $<TARGET_FILE:corvanta-linux> $<TARGET_FILE:corvanta-sim> about)
set_tests_properties(gui.corvanta_linux_quits_on_control_q_in_about PROPERTIES LABELS gui TIMEOUT 120
  RESOURCE_LOCK "corvanta_application_id;corvanta_main_window" RESOURCE_GROUPS input_display:1
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# The program uninstalled from its window with clicks, then quit from there.
add_test(NAME gui.corvanta_linux_uninstalls_and_quits
  COMMAND ${CORVANTA_TESTS_DIR}/env/on-input-display ${CORVANTA_TESTS_DIR}/run-as-user ${CORVANTA_TESTS_DIR}/gui/app/uninstall_check
    $<TARGET_FILE:corvanta-linux> $<TARGET_FILE:corvanta-sim> $<TARGET_FILE:corvanta-helper>)
set_tests_properties(gui.corvanta_linux_uninstalls_and_quits PROPERTIES LABELS gui TIMEOUT 180
  RESOURCE_LOCK "corvanta_application_id;corvanta_main_window" RESOURCE_GROUPS input_display:1
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# The application menu, the updater it starts with the window and the About
# window, in-process as the test user: a signed feed on loopback HTTPS, the
# portal's stand-in on a private bus, clicks and keys through xdotool (so
# each test in a process of its own, one at a time on the second display).
# The uninstall window's cases run there too, over the real workflow, the
# stand-in daemon's command line and copies of the agent helper's stand-in.
add_executable(app_menu_gui_tests ${CMAKE_CURRENT_LIST_DIR}/app/app_menu_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/update_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app/uninstall_dialog_test.cpp)
target_compile_options(app_menu_gui_tests PRIVATE ${CORVANTA_WARNINGS})
corvanta_include_root(${CMAKE_BINARY_DIR}/layers/app_menu_gui_tests DIRS tests/gui/app)
target_include_directories(app_menu_gui_tests PRIVATE ${CMAKE_BINARY_DIR}/layers/app_menu_gui_tests)
target_compile_definitions(app_menu_gui_tests PRIVATE CORVANTA_TESTS_DIR="${CORVANTA_TESTS_DIR}"
  "CORVANTA_HELPER_STANDIN=\"$<TARGET_FILE:corvanta-helper>\"")
target_link_libraries(app_menu_gui_tests PRIVATE vyx_host_widget_harness corvanta_native corvanta_test_support
  corvanta_update_rig GTest::gtest GTest::gtest_main)
add_dependencies(app_menu_gui_tests corvanta-helper corvanta-sim)
foreach(case TheMenuOffersAboutAndACheckThatAsksTheFeedOnce AsBuiltHereNoSignedFeedIsConfiguredAndTheCheckIsGreyed
        WithoutAQuitHandlerTheMenuHasOneSectionAndNoAccelerator ABackgroundCheckGreysTheCheckUntilItEnds
        QuickClicksOnTheVersionUnlockTheMeterAndCtrlQQuits TheCaptionCountsARunAndClearsTwoSecondsAfterItsLastChange
        TheAboutWindowFollowsTheMainWindowIntoTheDarkAndBack TheLogoIsTheBuiltInDrawingOrTheIconName
        PreferencesTheUpdaterCannotReadGreyTheCheckWithThatReason TheMenuFollowsTheMainWindowIntoTheDarkAndBack
        TheAboutWindowClosesWithEscapeAndCtrlW)
  add_test(NAME gui.app_menu_as_unprivileged_user.${case}
    COMMAND ${CORVANTA_TESTS_DIR}/env/on-input-display ${CORVANTA_TESTS_DIR}/run-as-user
      $<TARGET_FILE:app_menu_gui_tests> --gtest_filter=AppMenuTest.${case})
  set_tests_properties(gui.app_menu_as_unprivileged_user.${case} PROPERTIES LABELS gui TIMEOUT 300
    RESOURCE_GROUPS input_display:1
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1;CORVANTA_TEST_OUTPUT_DIR=${CORVANTA_MAIN_WINDOW_OUTPUT}")
endforeach()
# The uninstall window: no real input, so on the main display.
foreach(case OpensOnceThenPresentsAndClosingCancelsUnlessRemoving
        TheHelperRemovesItsIntegrationsThenTheLoginItemGoesAndQuitEnds
        WithoutAHelperOnlyTheLoginItemGoesAndFailingToRemoveItIsShown
        FailuresBlockersAndAnOutdatedHelperEachHaveTheirScreen)
  add_test(NAME gui.uninstall_dialog_as_unprivileged_user.${case}
    COMMAND ${CORVANTA_TESTS_DIR}/run-as-user $<TARGET_FILE:app_menu_gui_tests> --gtest_filter=UninstallDialog*.${case})
  set_tests_properties(gui.uninstall_dialog_as_unprivileged_user.${case} PROPERTIES LABELS gui TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1;CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>;CORVANTA_TEST_OUTPUT_DIR=${CORVANTA_MAIN_WINDOW_OUTPUT}")
endforeach()

# Escape in the uninstall window, through xdotool, so on an input display.
add_test(NAME gui.uninstall_dialog_as_unprivileged_user.EscapeCancelsTheConfirmationButNotTheRemoval
  COMMAND ${CORVANTA_TESTS_DIR}/env/on-input-display ${CORVANTA_TESTS_DIR}/run-as-user
    $<TARGET_FILE:app_menu_gui_tests> --gtest_filter=UninstallDialogTest.EscapeCancelsTheConfirmationButNotTheRemoval)
set_tests_properties(gui.uninstall_dialog_as_unprivileged_user.EscapeCancelsTheConfirmationButNotTheRemoval
  PROPERTIES LABELS gui TIMEOUT 300 RESOURCE_GROUPS input_display:1
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1;CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>;CORVANTA_TEST_OUTPUT_DIR=${CORVANTA_MAIN_WINDOW_OUTPUT}")

# The update window, in the same program: every view from a controller set by
# hand, and the pipeline against the update stand-ins (feed, package,
# PackageKit), with the links and Ctrl+Q through xdotool.
foreach(case EveryViewBuildsItsWindow TheOfferShowsStyledNotesWhoseLinksOpen
        InstallingDownloadsWithProgressAndRelaunches EachFailureShowsItsSentenceUntilOk
        UpToDateThenAnOfferThisSystemCannotInstall TheSecondLaunchAsksAboutAutomaticChecks
        TheWindowFollowsTheDarkSwitchAndQuitsOnCtrlQ NotesOfAnyBytesShowWithoutAWarning)
  add_test(NAME gui.update_window_as_unprivileged_user.${case}
    COMMAND ${CORVANTA_TESTS_DIR}/env/on-input-display ${CORVANTA_TESTS_DIR}/run-as-user
      $<TARGET_FILE:app_menu_gui_tests> --gtest_filter=UpdateWindowTest.${case})
  set_tests_properties(gui.update_window_as_unprivileged_user.${case} PROPERTIES LABELS gui TIMEOUT 300
    RESOURCE_GROUPS input_display:1
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1;CORVANTA_TEST_OUTPUT_DIR=${CORVANTA_MAIN_WINDOW_OUTPUT}")
endforeach()

# Start-up still asking daemons that never answer when the user quits.
add_test(NAME gui.corvanta_linux_quits_during_a_slow_start_up
  COMMAND ${CORVANTA_TESTS_DIR}/env/on-input-display ${CORVANTA_TESTS_DIR}/run-as-user ${CORVANTA_TESTS_DIR}/gui/app/quit_check
    $<TARGET_FILE:corvanta-linux> $<TARGET_FILE:corvanta-sim> silent)
set_tests_properties(gui.corvanta_linux_quits_during_a_slow_start_up PROPERTIES LABELS gui TIMEOUT 120
  RESOURCE_LOCK "corvanta_application_id;corvanta_main_window" RESOURCE_GROUPS input_display:1
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

# A peer's remote desktop opened from its detail: picture, sound, prompt and quit.
corvanta_sim_window_tests(viewer_window_as_unprivileged_user ViewerWindowTest
  TheFirstPeersDesktopOpensOneWindowThatShowsPlaysAsksAndQuitsWithTheApp
  ClicksKeysPasteAndWheelReachTheHostUntilTheReleaseCombination)

# The viewer's status card against a host the stand-in's script shapes.
corvanta_sim_window_tests(viewer_card_as_unprivileged_user ViewerCardWindowTest
  ARefusingHostIsNotAllowedAndTryAgainAsksIt ASessionTakenOverIsTakenBackOnlyAfterThePrompt
  ThisComputerCannotBeViewed AStalledStreamSpinsUntilItsFramesArrive
  StoppingTheMeshWaitsForItAndStartingItBringsTheFramesAndInputBack)

# The viewer window's menu against the stand-in: quality, meter, sound, scrolling, disconnect.
corvanta_sim_window_tests(viewer_window_as_unprivileged_user ViewerWindowTest
  TheMenuChoosesQualityShowsTheMeterMutesScrollsNaturallyAndAsks)
