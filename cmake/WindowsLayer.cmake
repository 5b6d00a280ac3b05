# The Windows build: the shared core's portable part, the platform layer's Windows
# implementations with every pure rule from the same sources as the Linux build, and their
# tests, run under Wine. The rest of the program needs a Windows webview and libraries that
# have no Windows build here, so it is not part of this build.
set(KEL_SHELL ${CMAKE_SOURCE_DIR}/apps/kelvanto-desktop/shell)

# Header-only libraries come from the host's packages; only their folders are exposed, never
# the host's C library headers.
set(KEL_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
foreach(dir nlohmann tl)
  if(NOT EXISTS ${KEL_HOST_HEADERS}/${dir})
    file(MAKE_DIRECTORY ${KEL_HOST_HEADERS})
    file(CREATE_LINK /usr/include/${dir} ${KEL_HOST_HEADERS}/${dir} SYMBOLIC)
  endif()
endforeach()

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

add_library(kel_core STATIC
  libs/core/src/json.cpp
  libs/core/src/utf16.cpp
  libs/core/src/utf8.cpp)
target_include_directories(kel_core PUBLIC libs/core/include)
target_include_directories(kel_core SYSTEM PUBLIC ${KEL_HOST_HEADERS})

file(GLOB KEL_PLATFORM_COMMON CONFIGURE_DEPENDS ${KEL_SHELL}/platform/common/*.cpp)
file(GLOB KEL_PLATFORM_WINDOWS CONFIGURE_DEPENDS ${KEL_SHELL}/platform/windows/*.cpp)
add_library(kel_platform STATIC ${KEL_PLATFORM_COMMON} ${KEL_PLATFORM_WINDOWS})
target_include_directories(kel_platform PUBLIC ${KEL_SHELL}/platform/include PRIVATE ${KEL_SHELL}/platform/common)
target_link_libraries(kel_platform PUBLIC kel_core ole32 oleaut32 uuid shell32 dwmapi advapi32)

add_library(kel_framework_windows STATIC ${KEL_SHELL}/framework/windows/run_key_autostart.cpp)
target_include_directories(kel_framework_windows PUBLIC ${KEL_SHELL}/framework/include ${KEL_SHELL}/framework/windows)
target_link_libraries(kel_framework_windows PUBLIC kel_platform)

if(KELVANTO_BUILD_TESTS)
  # Debian ships GoogleTest as source; it is built for the target here.
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  file(GLOB KEL_WINDOWS_TESTS CONFIGURE_DEPENDS ${KEL_SHELL}/platform/tests/windows/*.cpp)
  add_executable(windows_platform_tests
    ${KEL_WINDOWS_TESTS}
    # The pure rules, tested in the Windows build as well.
    ${KEL_SHELL}/platform/tests/path_rule_test.cpp
    libs/core/tests/utf16_test.cpp
    # What the Windows calls feed: the loopback listing's parser and the voice gate.
    ${KEL_SHELL}/src/service/startup_connections.cpp
    ${KEL_SHELL}/src/service/text.cpp
    native/kelvanto-stt/src/voice_support.cpp)
  target_include_directories(windows_platform_tests PRIVATE ${KEL_SHELL}/src native/kelvanto-stt/include)
  target_link_libraries(windows_platform_tests PRIVATE kel_platform kel_framework_windows ws2_32 gtest_main)

  # A small child for the process tests: prints its arguments, or starts a copy of itself and
  # waits, so a tree can be stopped.
  add_executable(windows_test_child ${KEL_SHELL}/platform/tests/windows/child/test_child.cpp)
  target_link_options(windows_test_child PRIVATE -municode)
  target_compile_definitions(windows_platform_tests PRIVATE
    KEL_WINDOWS_TEST_CHILD="$<TARGET_FILE_NAME:windows_test_child>")
  add_dependencies(windows_platform_tests windows_test_child)
  enable_testing()
  add_test(NAME windows_platform_tests COMMAND windows_platform_tests WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
