# One static library per subsystem under apps/kelvanto-desktop/shell/src, its headers included
# as "<subsystem>/<file>.hpp", linked into the program, and its test program.
#
#   kelvanto_subsystem(<name>
#     SOURCES <file>...             the library kel_<name>
#     [DEPS <target>...]            what the library links (public)
#     [DEFINITIONS <def>...]        private compile definitions of the library
#     [TESTS <file>...]             the test program <name>_tests
#     [TEST_DEPS <target>...]       what the tests link besides kel_<name> and GoogleTest
#     [TEST_DEFINITIONS <def>...]   compile definitions of the tests
#     [TEST_TIMEOUT <seconds>])     a longer limit for slow tests (discovery gets 30 s)
function(kelvanto_subsystem name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_TIMEOUT"
                        "SOURCES;DEPS;DEFINITIONS;TESTS;TEST_DEPS;TEST_DEFINITIONS")
  add_library(kel_${name} STATIC ${arg_SOURCES})
  target_include_directories(kel_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
  target_link_libraries(kel_${name} PUBLIC ${arg_DEPS})
  if(arg_DEFINITIONS)
    target_compile_definitions(kel_${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KELVANTO_SHELL_LIBS kel_${name})

  if(KELVANTO_BUILD_TESTS AND arg_TESTS)
    add_executable(${name}_tests ${arg_TESTS})
    target_link_libraries(${name}_tests PRIVATE kel_${name} ${arg_TEST_DEPS} GTest::gtest_main)
    if(arg_TEST_DEFINITIONS)
      target_compile_definitions(${name}_tests PRIVATE ${arg_TEST_DEFINITIONS})
    endif()
    # Listing a test program's cases runs it at build time: a sanitized program on a machine busy
    # with other builds can take longer than the default 5 s to start (every test program has 60).
    if(arg_TEST_TIMEOUT)
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${arg_TEST_TIMEOUT})
    else()
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()

# The targets of this project's own code below <dir> (the speech library's are left out).
function(kelvanto_own_targets dir out)
  get_directory_property(found DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    if(NOT sub MATCHES "/whisper\\.cpp")
      kelvanto_own_targets(${sub} more)
      list(APPEND found ${more})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A target that runs or loads other built programs or modules (a test that starts the stand-in,
# say): its link waits for them, its compiles do not; for a static library, the link of every
# program that links it. add_dependencies would hold back every compile of the target, and of
# whatever links it, until they were built. (A versioned shared library is opened by its soname,
# a link the build makes beside the file: depend on that one.)
#   kelvanto_runs(<target> <program or module target>...)
function(kelvanto_runs target)
  get_target_property(type ${target} TYPE)
  set(property LINK_DEPENDS)
  if(type STREQUAL "STATIC_LIBRARY")
    set(property INTERFACE_LINK_DEPENDS)
  endif()
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY ${property} $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# Files generated for <library> (headers, or sources it lists), made by a target of its own that
# links nothing. A command that only the library has waits for everything the library links, and
# every compile of the library, or including the file, waits with it; a command two targets share
# waits only for what both wait for.
#   kelvanto_generated(<library> <file>...)
function(kelvanto_generated library)
  add_custom_target(${library}_generated DEPENDS ${ARGN})
  add_dependencies(${library} ${library}_generated)
endfunction()
