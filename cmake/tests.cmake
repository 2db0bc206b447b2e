# How a test is declared, wherever it stands: unit tests beside their library
# in src/CMakeLists.txt, the integration and browser tests in tests/.
#
# Every test has a label: unit (needs nothing started: `ctest -L unit` runs
# in a fresh build), firebird (the shared Firebird 3.0 server, or servers of
# its own), firebird4, firebird5, firebird25 (run against that version's
# server), tls (the TLS front of the proxy tunnels), browser, wine, fuzz.
# A test that needs a server requires its CTest fixture (tests/CMakeLists.txt),
# which starts it and writes its settings into the build tree; the test reads
# them through TELVORA_TEST_ENV (tests/support/test_main.cpp).

# The servers' fixtures: the folder of each in the build tree, where its
# settings file test.env is written.
set(TELVORA_SERVERS_DIR "${CMAKE_BINARY_DIR}/servers")

# telvora_gtest_tests(target [FILTER expr] [SERVER 3|4|5|25|tls] [LABEL l]
# [SERIAL]): the tests of a GoogleTest binary (those that FILTER, a
# --gtest_filter, selects) as CTest tests. With SERVER, each requires that
# server's fixture and reads its settings; the tests run against 4.0, 5.0 or
# 2.5 are named with /fb4, /fb5 or /fb25 after their GoogleTest name (the
# same test runs against several servers), and labelled firebird4 and so on;
# the proxy tunnels' tests (tls) run with the front's test authority among
# the system's trusted roots. Without SERVER, the label is LABEL (unit unless
# told).
function(telvora_gtest_tests target)
  cmake_parse_arguments(D "SERIAL" "FILTER;SERVER;LABEL" "" ${ARGN})
  set(suffix "")
  set(fixture "")
  set(label unit)
  if(D_LABEL)
    set(label ${D_LABEL})
  endif()
  if(D_SERVER STREQUAL "tls" AND NOT WIN32)
    set(fixture tls-front)
    set(label tls)
    # libcurl reads only the system's bundle: the test runs in a mount
    # namespace where the bundle holds the authority (scripts/tls-front.sh
    # trusted, which runs a listing of the tests as it is).
    get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
      "${PROJECT_SOURCE_DIR}/scripts/tls-front.sh" trusted "${TELVORA_SERVERS_DIR}/tls-front")
  elseif(D_SERVER)
    set(fixture firebird${D_SERVER})
    if(D_SERVER STREQUAL "3")
      set(label firebird)
    else()
      set(label firebird${D_SERVER})
      set(suffix /fb${D_SERVER})
    endif()
  endif()
  set(properties LABELS ${label})
  if(fixture AND NOT WIN32)
    list(APPEND properties FIXTURES_REQUIRED ${fixture}
      ENVIRONMENT "TELVORA_TEST_ENV=${TELVORA_SERVERS_DIR}/${fixture}/test.env")
  endif()
  if(D_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  set(filter "")
  if(D_FILTER)
    set(filter TEST_FILTER "${D_FILTER}")
  endif()
  # A skip is reported only for a server's version that is absent (the
  # main's 77); GoogleTest's own skips fail (tests/support/test_main.cpp).
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST ${filter} TEST_SUFFIX "${suffix}"
    PROPERTIES ${properties} SKIP_RETURN_CODE 77 SKIP_REGULAR_EXPRESSION "Absent, not run: ")
  if(fixture STREQUAL "tls-front")
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
endfunction()

# telvora_add_test(name SOURCES ... [POSIX_SOURCES ...] [WINDOWS_SOURCES ...]
# LIBS ... [POSIX_LIBS ...] [DEFINITIONS ...] [DEPENDS ...] [SERIAL]
# [SERVER s] [LABEL l] [DECLARE_LATER]): one GoogleTest binary in the build's
# tests/ folder, each of its tests a CTest test (telvora_gtest_tests, with
# SERVER, LABEL and SERIAL; DECLARE_LATER leaves that to the caller, for a
# binary whose tests run against several servers); what is of one system only
# goes with that system's build. Nothing when the tests are not built.
function(telvora_add_test name)
  if(NOT TELVORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL;DECLARE_LATER" "SERVER;LABEL"
    "SOURCES;POSIX_SOURCES;WINDOWS_SOURCES;LIBS;POSIX_LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  if(WIN32)
    list(APPEND T_SOURCES ${T_WINDOWS_SOURCES})
  else()
    list(APPEND T_SOURCES ${T_POSIX_SOURCES})
    list(APPEND T_LIBS ${T_POSIX_LIBS})
  endif()
  add_executable(${name} ${T_SOURCES} "${PROJECT_SOURCE_DIR}/tests/support/sanitizer_options.cpp"
    "${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${T_LIBS} telvora_test_support GTest::gtest GTest::gmock)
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
  if(NOT T_DECLARE_LATER)
    set(serial "")
    if(T_SERIAL)
      set(serial SERIAL)
    endif()
    telvora_gtest_tests(${name} ${serial} SERVER "${T_SERVER}" LABEL "${T_LABEL}")
  endif()
endfunction()

# telvora_add_node_test(name file [DIRECTORY dir] [TIMEOUT s] [PARALLEL]
# [LABELS ...] [FIXTURES ...] [ENVIRONMENT ...]): one test file under node's
# own runner, in tests/DIR (e2e unless told), holding the console's port
# (RESOURCE_LOCK console-port: the port is fixed) unless PARALLEL, with the
# folder for its screenshots;
# labelled browser unless told; FIXTURES names the servers' fixtures that it
# requires, whose settings it reads (tests/e2e/harness.mjs), a later one's
# over an earlier one's; on Linux also the browser driver's packages
# (e2e-packages).
function(telvora_add_node_test name file)
  find_program(NODE_PROGRAM node REQUIRED)
  cmake_parse_arguments(N "PARALLEL" "DIRECTORY;TIMEOUT" "ENVIRONMENT;LABELS;FIXTURES" ${ARGN})
  if(NOT N_LABELS)
    set(N_LABELS browser)
  endif()
  set(settings "")
  foreach(fixture IN LISTS N_FIXTURES)
    list(APPEND settings "${TELVORA_SERVERS_DIR}/${fixture}/test.env")
  endforeach()
  list(JOIN settings ":" settings)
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
    LABELS "${N_LABELS}"
    ENVIRONMENT "${N_ENVIRONMENT};TELVORA_ARTIFACTS=${PROJECT_SOURCE_DIR}/test-artifacts;TELVORA_TEST_ENV=${settings}")
  if(NOT WIN32)
    # The browser driver, installed by the test command (or its fixture).
    list(APPEND N_FIXTURES e2e-packages)
  endif()
  if(N_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${N_FIXTURES}")
  endif()
  if(NOT N_PARALLEL)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK console-port)
  endif()
endfunction()
