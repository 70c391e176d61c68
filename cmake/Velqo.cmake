# Warnings that apply to our own targets only (never to system headers).
set(VELQO_WARNINGS -Wall -Wextra -Werror)
if(VELQO_SANITIZE)
  # Under the sanitizers' instrumentation GCC 12 reports -Wmaybe-uninitialized inside libstdc++
  # and Boost (std::regex, std::function, boost::optional) where nothing is uninitialised; it
  # stays a warning there, and an error in the plain builds.
  list(APPEND VELQO_WARNINGS -Wno-error=maybe-uninitialized)
endif()

# velqo_library(name SOURCES ... DEPENDS ...): one static library per folder under src/.
function(velqo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder that so far holds only headers.
    add_library(velqo_${name} INTERFACE)
    target_include_directories(velqo_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(velqo_${name} INTERFACE ${ARG_DEPENDS})
    return()
  endif()
  add_library(velqo_${name} STATIC ${ARG_SOURCES})
  target_include_directories(velqo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(velqo_${name} PRIVATE ${VELQO_WARNINGS})
  target_link_libraries(velqo_${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
endfunction()

# Every test command runs through this launcher: a home, XDG folders, a runtime folder and a
# working folder of its own, removed after the run (see the script).
set(VELQO_TEST_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/isolated_home.sh)

# velqo_test(name [USES peer...] SOURCES ... DEPENDS ...): a GoogleTest program registered with
# CTest, linked with the shared test support (tests/support), labelled by what it USES after the
# rule in tests/CMakeLists.txt (velqo_test_label).
function(velqo_test name)
  cmake_parse_arguments(ARG "" "" "USES;SOURCES;DEPENDS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velqo_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  velqo_test_label(label ${ARG_USES})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VELQO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} velqo_test_support GTest::gtest GTest::gmock
                                         GTest::gtest_main)
  # CTest runs the program (its listing too) through the launcher.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${VELQO_TEST_LAUNCHER})
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()

# velqo_add_test(name [E2E] [USES peer...] COMMAND ...): any other test command, through the
# launcher; E2E for the real program under Xvfb.
function(velqo_add_test name)
  cmake_parse_arguments(ARG "E2E" "" "USES;COMMAND" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velqo_add_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  velqo_test_label(label ${ARG_USES})
  if(ARG_E2E)
    set(label e2e)
  endif()
  add_test(NAME ${name} COMMAND ${VELQO_TEST_LAUNCHER} ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS ${label})
endfunction()
