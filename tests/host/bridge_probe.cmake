# The bridge probe: the released host serving a page that exercises the bridge, the grant and the link opener.
quelo_embed_page_source(${CMAKE_CURRENT_SOURCE_DIR}/bridge_probe.html bridge_probe_page
                        ${CMAKE_CURRENT_BINARY_DIR}/bridge_probe_page.cpp)
add_executable(quelo_bridge_probe_host bridge_probe_host.cpp ${CMAKE_CURRENT_BINARY_DIR}/bridge_probe_page.cpp)
target_link_libraries(quelo_bridge_probe_host PRIVATE quelo_host_core)

foreach(name bridge bridge_stream link token)  # the host tests bridge_test.sh, bridge_stream_test.sh, link_test.sh, token_test.sh
  if(TEST host.${name})
    set_property(TEST host.${name} APPEND PROPERTY ENVIRONMENT
                 "QUELO_BRIDGE_PROBE=$<TARGET_FILE:quelo_bridge_probe_host>"
                 "QUELO_INVOKE=$<TARGET_FILE:quelo-invoke>")
  endif()
endforeach()
