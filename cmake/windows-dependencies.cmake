# Where the Windows build finds what Debian does not carry for MinGW: pkg-config files of the cross-built
# libraries (curl, Brotli, ICU headers with the icu.dll import library), the JSON library's headers, and a
# native build of the build-time tools. scripts/build-windows.sh fills these in.
set(QUELO_WIN_PKGCONFIG_DIR "" CACHE PATH "Folder of the pkg-config files of the Windows libraries")
set(QUELO_WIN_JSON_CONFIG_DIR "" CACHE PATH "Folder of nlohmann_jsonConfig.cmake for the Windows build")
set(QUELO_HOST_TOOLS_DIR "" CACHE PATH "Build folder of a native build holding the build-time tools")

if(QUELO_WIN_PKGCONFIG_DIR)
  set(ENV{PKG_CONFIG_LIBDIR} ${QUELO_WIN_PKGCONFIG_DIR})
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  # The cached libraries live outside the MinGW-w64 root: the folders their pkg-config files name are searched
  # as they are, ahead of the root.
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
endif()
if(QUELO_WIN_JSON_CONFIG_DIR)
  set(nlohmann_json_DIR ${QUELO_WIN_JSON_CONFIG_DIR} CACHE PATH "" FORCE)
endif()

# A cross build cannot run what it builds, so the page embedder and the icon decoder come from a native build.
if(CMAKE_CROSSCOMPILING)
  if(NOT EXISTS "${QUELO_HOST_TOOLS_DIR}/tools/quelo_embed_page")
    message(FATAL_ERROR "QUELO_HOST_TOOLS_DIR must name a native build with the targets quelo_embed_page and "
                        "quelo_ico_first_image")
  endif()
  foreach(tool tools/quelo_embed_page icons/quelo_ico_first_image)
    get_filename_component(name ${tool} NAME)
    add_executable(${name} IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${QUELO_HOST_TOOLS_DIR}/${tool})
  endforeach()
endif()
