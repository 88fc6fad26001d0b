# OpenGL, GLEW and GoogleTest for a Windows build. opengl32 provides the
# OpenGL 1.1 functions and WGL; GLEW loads everything newer through WGL.
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
# The tree links OpenGL::OpenGL, the name of the GL library without a window
# system; on Windows that is opengl32 too.
if(NOT TARGET OpenGL::OpenGL)
  add_library(OpenGL::OpenGL INTERFACE IMPORTED)
  set_target_properties(OpenGL::OpenGL PROPERTIES INTERFACE_LINK_LIBRARIES OpenGL::GL)
endif()

# A cross build compiles GLEW from its source (src/glew.c and include/), a
# static library with GLU left out; a native build finds an installed GLEW.
set(VYR_GLEW_SOURCE_DIR "" CACHE PATH "GLEW source tree to build statically (cross builds)")
if(VYR_GLEW_SOURCE_DIR)
  if(NOT EXISTS ${VYR_GLEW_SOURCE_DIR}/src/glew.c)
    message(FATAL_ERROR "VYR_GLEW_SOURCE_DIR=${VYR_GLEW_SOURCE_DIR} has no src/glew.c")
  endif()
  add_library(vyr_glew STATIC ${VYR_GLEW_SOURCE_DIR}/src/glew.c)
  target_include_directories(vyr_glew SYSTEM PUBLIC ${VYR_GLEW_SOURCE_DIR}/include)
  target_compile_definitions(vyr_glew PUBLIC GLEW_STATIC GLEW_NO_GLU)
  # Generated third-party code: its warnings are not ours to fix.
  target_compile_options(vyr_glew PRIVATE $<IF:$<C_COMPILER_ID:MSVC>,/w,-w>)
  target_link_libraries(vyr_glew PUBLIC OpenGL::GL)
  add_library(GLEW::GLEW ALIAS vyr_glew)
else()
  find_package(GLEW REQUIRED)
endif()

# GoogleTest from source when no built copy is found (Debian ships the
# sources in /usr/src/googletest, built for the build machine only).
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  set(VYR_GOOGLETEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH "GoogleTest sources")
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VYR_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(target gtest gtest_main)
    target_compile_options(${target} PRIVATE -w)
    if(NOT TARGET GTest::${target})
      add_library(GTest::${target} ALIAS ${target})
    endif()
  endforeach()
endif()

# Header-only libraries from the build machine (stb): their directory is
# exposed alone, never the whole of its system include directory.
if(CMAKE_CROSSCOMPILING AND EXISTS /usr/include/stb)
  set(VYR_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
  file(MAKE_DIRECTORY ${VYR_HEADER_ONLY_DIR})
  file(CREATE_LINK /usr/include/stb ${VYR_HEADER_ONLY_DIR}/stb SYMBOLIC)
  include_directories(SYSTEM ${VYR_HEADER_ONLY_DIR})
endif()
