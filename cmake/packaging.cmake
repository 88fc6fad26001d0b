# Release packages (cpack in a build folder): the plugin with its licences and
# a short INSTALL text; on Linux also the command-line tools. Binaries are
# stripped; tests and build-only programs stay out.
set(VYR_PACKAGE_NAME VyrFXThreshold-${PROJECT_VERSION})

install(FILES LICENSE NOTICE DESTINATION .)
install(FILES third_party/models/LICENSE-Apache-2.0 DESTINATION licenses/models)
install(FILES third_party/models/README.md DESTINATION licenses/models RENAME SOURCES.md)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${VYR_PACKAGE_NAME}-windows-x64)
  install(TARGETS VyrFXThreshold LIBRARY DESTINATION . RUNTIME DESTINATION .)
  install(FILES packaging/INSTALL-windows.txt DESTINATION . RENAME INSTALL.txt)
  # GLEW is compiled into the DLL, and so are MinGW-w64's startup code and
  # winpthreads, whose licences ask for their notices in binary copies.
  if(VYR_GLEW_SOURCE_DIR)
    install(FILES ${VYR_GLEW_SOURCE_DIR}/LICENSE.txt DESTINATION licenses RENAME GLEW.txt)
  endif()
  set(VYR_MINGW_COPYRIGHT /usr/share/doc/mingw-w64-x86-64-dev/copyright)
  if(CMAKE_CROSSCOMPILING AND EXISTS ${VYR_MINGW_COPYRIGHT})
    install(FILES ${VYR_MINGW_COPYRIGHT} DESTINATION licenses RENAME mingw-w64-runtime.txt)
  endif()
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME ${VYR_PACKAGE_NAME}-linux-${CMAKE_SYSTEM_PROCESSOR})
  install(TARGETS VyrFXThreshold LIBRARY DESTINATION plugins)
  install(TARGETS vyr-render vyr-nn RUNTIME DESTINATION bin)
  install(TARGETS vyr_threshold_frei0r LIBRARY DESTINATION frei0r)
  # What Shotcut and Kdenlive need to list the frei0r module among their effects.
  install(DIRECTORY packaging/editors/ DESTINATION editors)
  # The same text for each processor, titled with the one it is for.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(VYR_INSTALL_TITLE "Vyr FX Threshold for Linux (64-bit ARM, aarch64)")
  else()
    set(VYR_INSTALL_TITLE "Vyr FX Threshold for Linux (x86-64)")
  endif()
  string(LENGTH "${VYR_INSTALL_TITLE}" title_length)
  string(REPEAT "=" ${title_length} VYR_INSTALL_TITLE_RULE)
  configure_file(packaging/INSTALL-linux.txt ${CMAKE_BINARY_DIR}/INSTALL.txt @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/INSTALL.txt DESTINATION .)
  # GLEW is the system's shared library; its licence comes along all the same.
  set(VYR_GLEW_COPYRIGHT /usr/share/doc/libglew2.2/copyright)
  if(EXISTS ${VYR_GLEW_COPYRIGHT})
    install(FILES ${VYR_GLEW_COPYRIGHT} DESTINATION licenses RENAME GLEW.txt)
  endif()
endif()

set(CPACK_PACKAGE_NAME VyrFXThreshold)
set(CPACK_PACKAGE_VENDOR "Vyr FX")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
