# The Windows program's tests, built with mingw-w64 and run by CTest in Wine
# (CMAKE_CROSSCOMPILING_EMULATOR); scripts/test.sh also drives telvora.exe
# itself under Wine with tests/windows/program.test.mjs.

# The unit tests are those of every system, declared beside their modules;
# marker.exe is planted where the browser's launcher must never be looked
# for (the Windows layer's test).
add_executable(marker windows/marker.cpp)
target_link_options(marker PRIVATE -municode)

# The ingestion client through WinHTTP against the stand-in in the same program.
telvora_add_test(cloud_test
  SOURCES integration/cloud_test.cpp windows/winhttp_tls_test.cpp integration/cloud_proxy_test.cpp
  LIBS telvora::cloud telvora::http)
# Behind the proxy of the user's settings of the system: those are the
# prefix's, which every program of the run reads, so these run alone.
telvora_add_test(cloud_system_proxy_test
  SOURCES windows/cloud_system_proxy_test.cpp
  LIBS telvora::cloud telvora::http
  SERIAL)
target_link_libraries(telvora_test_support PRIVATE crypt32)

# Starts a program with environment changes that Wine would otherwise undo.
add_executable(env_run windows/env_run.cpp)
target_link_options(env_run PRIVATE -municode)

# telvora.exe itself, driven over its port from Linux by node's test runner;
# scripts/windows-tests.sh gives it, through the environment, the tests'
# Firebird server (TELVORA_FB_*), the Linux program whose replies are the
# expected ones (TELVORA_LINUX_BINARY) and the ingestion stand-in
# (TELVORA_STANDIN).
telvora_add_node_test(windows.Program program.test.mjs DIRECTORY windows
  ENVIRONMENT "TELVORA_ROOT=${PROJECT_SOURCE_DIR}" "TELVORA_EXE=$<TARGET_FILE:telvora>" "TELVORA_ENV_RUN=$<TARGET_FILE:env_run>")

# The page in Debian's Chromium, served by telvora.exe reading the tests'
# Firebird server (tests/e2e holds the browser driver, installed by
# scripts/windows-tests.sh).
telvora_add_node_test(windows.Page windows.test.mjs
  ENVIRONMENT "TELVORA_EXE=$<TARGET_FILE:telvora>" "TELVORA_ENV_RUN=$<TARGET_FILE:env_run>")

# What the Explorer shows of telvora.exe (version block, icon), read from the
# file by node: no Wine, no port.
telvora_add_node_test(windows.Resources resources.test.mjs DIRECTORY windows PARALLEL
  ENVIRONMENT "TELVORA_ROOT=${PROJECT_SOURCE_DIR}" "TELVORA_EXE=$<TARGET_FILE:telvora>")

# telvora.msi installed, upgraded while the program runs and removed with
# msiexec /qn, in a Wine prefix that the test makes for itself; the higher
# version's package is built by the test from the same source with wixl.
telvora_add_node_test(windows.Installer installer.test.mjs DIRECTORY windows
  ENVIRONMENT "TELVORA_ROOT=${PROJECT_SOURCE_DIR}" "TELVORA_EXE=$<TARGET_FILE:telvora>"
              "TELVORA_MSI=${CMAKE_BINARY_DIR}/telvora.msi" "TELVORA_WXS=${PROJECT_SOURCE_DIR}/src/installer/telvora.wxs"
              "TELVORA_ICON=${PROJECT_SOURCE_DIR}/src/resources/telvora.ico"
              "TELVORA_CLOSE_DLL=$<TARGET_FILE:close_running>")
