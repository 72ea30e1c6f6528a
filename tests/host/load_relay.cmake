# The relay under load in the real window: the released host serving a page that sends a thousand relays at once.
quelo_embed_page_source(${CMAKE_CURRENT_SOURCE_DIR}/load_relay.html load_relay_page
                        ${CMAKE_CURRENT_BINARY_DIR}/load_relay_page.cpp)
add_executable(quelo_load_relay_host load_relay_host.cpp ${CMAKE_CURRENT_BINARY_DIR}/load_relay_page.cpp)
target_link_libraries(quelo_load_relay_host PRIVATE quelo_host_core)
if(TEST host.load_relay)
  set_property(TEST host.load_relay APPEND PROPERTY ENVIRONMENT
               "QUELO_LOAD_RELAY_HOST=$<TARGET_FILE:quelo_load_relay_host>")
endif()
