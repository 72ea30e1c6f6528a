# The product's page and host wired to the stand-in avatar service on a fixed loopback port, for the end-to-end
# host tests, the first-speak benchmark and the screenshots. Never part of the release build.
set(QUELO_STANDIN_AVATAR_PORT 47871 CACHE STRING "Loopback port of the stand-in avatar service in test builds")
set(QUELO_STANDIN_AVATAR_ORIGIN "http://127.0.0.1:${QUELO_STANDIN_AVATAR_PORT}")
quelo_embed_page_source(${PROJECT_SOURCE_DIR}/dist standins_page ${CMAKE_CURRENT_BINARY_DIR}/standins_page.cpp
                        PAGE_ORIGIN ${QUELO_STANDIN_AVATAR_ORIGIN} API_ORIGIN ${QUELO_STANDIN_AVATAR_ORIGIN})
add_executable(quelo_standins_host standins_host.cpp ${CMAKE_CURRENT_BINARY_DIR}/standins_page.cpp)
target_link_libraries(quelo_standins_host PRIVATE quelo_host_core)

foreach(name conversation interrupt settings_app widget_contained widget_escape openclaw_app engine_notice stay_on_top)  # conversation_test.sh, settings_app_test.sh, …
  if(TEST host.${name})
    set_property(TEST host.${name} APPEND PROPERTY ENVIRONMENT
                 "QUELO_STANDINS_HOST=$<TARGET_FILE:quelo_standins_host>"
                 "QUELO_STANDIN_AVATAR_PORT=${QUELO_STANDIN_AVATAR_PORT}")
    set_tests_properties(host.${name} PROPERTIES TIMEOUT 480)
  endif()
endforeach()
# Starting its own OpenClaw gateways (when no shared ones are named) alone takes minutes on a loaded machine.
if(TEST host.openclaw_app)
  set_tests_properties(host.openclaw_app PROPERTIES TIMEOUT 1800)
endif()
