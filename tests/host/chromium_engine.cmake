# Host tests that run a second time on the Chromium engine (QUELO_ENGINE=chromium), under the name
# host.chromium.<test>. The engine's own checks (its profile, its lifetime) are chromium_engine_test.sh.
# On Chromium alone (CMakeLists.txt):
# - avatar_media: the stand-in widget's WebRTC call (the avatar's picture and voice) and voice mode's MediaRecorder;
#   WebKitGTK as Debian ships it has neither, and shows the engine notice instead (engine_notice).
# On WebKitGTK alone:
# - engine_notice: the line the page shows where the engine lacks WebRTC and MediaRecorder; Chromium has both.
# - sandbox_start, home_folders: WebKitGTK's bubblewrap sandbox and the folders it needs in the home; Chromium
#   brings its own sandbox (off as root, which the contained-widget test checks is said).
# - spine_fatal: its last starts are about the WebKitGTK engine's module and the bridge's web-process module, which
#   only WebKitGTK loads (the starts without a display and with a failing assembly pass on Chromium too).
set(QUELO_TESTS_ON_CHROMIUM
    spine_window spine_page bridge bridge_stream single_instance link token widget_contained widget_escape fault_app
    load_relay interrupt conversation settings_app openclaw_app window_placement stay_on_top)
# The copies take each test's environment and time limit as the other fragments left them: they are made last,
# after every fragment's own deferred settings.
function(quelo_add_tests_on_chromium)
  foreach(name ${QUELO_TESTS_ON_CHROMIUM})
    if(TEST host.${name})
      get_test_property(host.${name} ENVIRONMENT environment)
      list(TRANSFORM environment REPLACE "^QUELO_ENGINE=webkitgtk$" "QUELO_ENGINE=chromium")
      get_test_property(host.${name} TIMEOUT timeout)
      add_test(NAME host.chromium.${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${name}_test.sh)
      set_tests_properties(host.chromium.${name} PROPERTIES RESOURCE_LOCK display TIMEOUT ${timeout}
                                                            ENVIRONMENT "${environment}")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL cmake_language DEFER CALL quelo_add_tests_on_chromium)
