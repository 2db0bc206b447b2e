# How a test is declared, wherever it stands: unit tests beside their library
# in src/CMakeLists.txt, the integration and browser tests in tests/.

# telvora_add_test(name SOURCES ... [POSIX_SOURCES ...] [WINDOWS_SOURCES ...]
# LIBS ... [POSIX_LIBS ...] [DEFINITIONS ...] [DEPENDS ...] [SERIAL]): one
# GoogleTest binary in the build's tests/ folder, each of its tests a CTest
# test; what is of one system only goes with that system's build. Nothing
# when the tests are not built.
function(telvora_add_test name)
  if(NOT TELVORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" ""
    "SOURCES;POSIX_SOURCES;WINDOWS_SOURCES;LIBS;POSIX_LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  if(WIN32)
    list(APPEND T_SOURCES ${T_WINDOWS_SOURCES})
  else()
    list(APPEND T_SOURCES ${T_POSIX_SOURCES})
    list(APPEND T_LIBS ${T_POSIX_LIBS})
  endif()
  add_executable(${name} ${T_SOURCES} "${PROJECT_SOURCE_DIR}/tests/support/sanitizer_options.cpp")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${T_LIBS} telvora_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${PROJECT_SOURCE_DIR}/src")
  if(NOT WIN32)
    # The programs that tests start.
    target_compile_definitions(${name} PRIVATE
      TELVORA_BINARY="$<TARGET_FILE:telvora>"
      TELVORA_SIGNAL_PROBE="$<TARGET_FILE:signal_probe>")
  endif()
  if(T_SERIAL)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()

# telvora_add_node_test(name file [DIRECTORY dir] [TIMEOUT s] [PARALLEL]
# [ENVIRONMENT ...]): one test file under node's own runner, in tests/DIR
# (e2e unless told), alone on the machine unless PARALLEL (a console's port
# is fixed), with the folder for its screenshots.
function(telvora_add_node_test name file)
  find_program(NODE_PROGRAM node REQUIRED)
  cmake_parse_arguments(N "PARALLEL" "DIRECTORY;TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT N_DIRECTORY)
    set(N_DIRECTORY e2e)
  endif()
  if(NOT N_TIMEOUT)
    set(N_TIMEOUT 600)
  endif()
  add_test(NAME ${name}
    COMMAND "${NODE_PROGRAM}" --test ${file}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tests/${N_DIRECTORY}")
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${N_TIMEOUT}
    ENVIRONMENT "${N_ENVIRONMENT};TELVORA_ARTIFACTS=${PROJECT_SOURCE_DIR}/test-artifacts")
  if(NOT N_PARALLEL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
