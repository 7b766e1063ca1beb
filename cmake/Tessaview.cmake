# Shared build settings and helpers for Tessaview targets.
include(GoogleTest)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The version header (tv/Version.h), generated from the project's version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${PROJECT_BINARY_DIR}/generated/tv/Version.h @ONLY)
add_library(tv_version INTERFACE)
target_include_directories(tv_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

add_library(tv_warnings INTERFACE)
target_compile_options(tv_warnings INTERFACE -Wall -Wextra)
if(TV_WERROR)
  target_compile_options(tv_warnings INTERFACE -Werror)
endif()
if(TV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# tv_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose include root is the source tree, so headers are
# included as "folder/Header.h".
function(tv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE tv_warnings ${A_PRIVATE_DEPS})
endfunction()

# tv_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest executable; every test in it carries the given CTest labels
# (unit, x11, pulse, e2e, slow, threads).  Tests labelled x11/pulse/e2e expect
# the environment that scripts/testenv provides; `threads` marks the programs
# that `make test-tsan` builds and runs with ThreadSanitizer.
function(tv_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main tv_warnings Threads::Threads)
  target_compile_definitions(${name} PRIVATE TV_BINARY_DIR="${PROJECT_BINARY_DIR}" TV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Tests that share the one virtual screen or sound server do not run side by side.
  if("threads" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY TV_THREAD_TESTS ${name})
  endif()
  set(locks "")
  if("x11" IN_LIST A_LABELS OR "e2e" IN_LIST A_LABELS)
    list(APPEND locks display)
  endif()
  if("pulse" IN_LIST A_LABELS)
    list(APPEND locks sound)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${A_TIMEOUT})
  # Labels and locks are lists, which the discovery's own property argument
  # splits apart; a script run after the discovery sets them on its tests.
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${script}"
       "if(DEFINED ${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\" RESOURCE_LOCK \"${locks}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

find_package(GTest REQUIRED)
