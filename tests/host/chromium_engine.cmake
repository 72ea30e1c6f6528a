# Host tests that run a second time on the Chromium engine (QUELO_ENGINE=chromium), under the name
# host.chromium.<test>. The engine's own checks (its profile, its lifetime) are chromium_engine_test.sh.
set(QUELO_TESTS_ON_CHROMIUM spine_window spine_page bridge bridge_stream single_instance)
foreach(name ${QUELO_TESTS_ON_CHROMIUM})
  if(TEST host.${name})
    get_test_property(host.${name} ENVIRONMENT environment)
    add_test(NAME host.chromium.${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${name}_test.sh)
    set_tests_properties(host.chromium.${name} PROPERTIES RESOURCE_LOCK display TIMEOUT 600
                                                          ENVIRONMENT "${environment};QUELO_ENGINE=chromium")
  endif()
endforeach()
