# The fault test runs the app built against the stand-ins (standins.cmake); its settings are read once the whole
# folder is known, since that fragment may be included after this one.
function(quelo_fault_app_environment)
  if(TEST host.fault_app AND TARGET quelo_standins_host)
    set_property(TEST host.fault_app APPEND PROPERTY ENVIRONMENT
                 "QUELO_STANDINS_HOST=$<TARGET_FILE:quelo_standins_host>"
                 "QUELO_STANDIN_AVATAR_PORT=${QUELO_STANDIN_AVATAR_PORT}")
    set_tests_properties(host.fault_app PROPERTIES TIMEOUT 400)
  endif()
endfunction()
cmake_language(DEFER CALL quelo_fault_app_environment)
