# The Windows program's tests, built with mingw-w64 and run by CTest in Wine
# (CMAKE_CROSSCOMPILING_EMULATOR); scripts/test.sh also drives telvora.exe
# itself under Wine with tests/windows/program.test.mjs.

# The modules that know no system, and the server over Windows sockets.
telvora_add_test(core_test
  SOURCES ${src}/core/base64_test.cpp ${src}/core/context_test.cpp
          ${src}/core/json_test.cpp ${src}/core/json_reader_test.cpp ${src}/core/text_test.cpp
  LIBS telvora::core)
telvora_add_test(product_test
  SOURCES ${src}/product/product_test.cpp ${src}/product/report_test.cpp
  LIBS telvora::product)
telvora_add_test(firebird_unit_test
  SOURCES ${src}/firebird/pool_test.cpp ${src}/firebird/query_test.cpp ${src}/firebird/reader_test.cpp
          ${src}/firebird/message_test.cpp ${src}/firebird/row_reader_test.cpp
          ${src}/firebird/values_test.cpp
  LIBS telvora::firebird)
telvora_add_test(fbwire_test
  SOURCES ${src}/firebird/wire/xdr_test.cpp ${src}/firebird/wire/handshake_test.cpp
          ${src}/firebird/wire/status_test.cpp ${src}/firebird/wire/describe_test.cpp
          ${src}/firebird/wire/parameters_test.cpp ${src}/firebird/wire/values_test.cpp
  LIBS telvora::fbwire)

telvora_add_test(http_test
  SOURCES ${src}/http/server_test.cpp ${src}/http/target_test.cpp ${src}/http/wire_test.cpp
  LIBS telvora::http)
telvora_add_test(fbwire_crypto_test
  SOURCES ${src}/firebird/wire/cipher_test.cpp ${src}/firebird/wire/legacy_hash_test.cpp
          ${src}/firebird/wire/random_test.cpp ${src}/firebird/wire/sha_test.cpp
          ${src}/firebird/wire/srp_test.cpp
  LIBS telvora::fbwire_crypto Boost::headers)

# The Windows layer; marker.exe is planted where the browser's launcher
# must never be looked for.
add_executable(marker windows/marker.cpp)
target_link_options(marker PRIVATE -municode)
telvora_add_test(platform_windows_test
  SOURCES ${src}/platform/platform_windows_test.cpp
  LIBS telvora::platform)
add_dependencies(platform_windows_test marker)
target_compile_definitions(platform_windows_test PRIVATE TELVORA_MARKER_EXE="$<TARGET_FILE:marker>")
telvora_add_test(config_windows_test
  SOURCES ${src}/config/dpapi_protector_windows_test.cpp
  LIBS telvora::config)

# The ingestion client through WinHTTP against the stand-in in the same program.
telvora_add_test(cloud_test
  SOURCES integration/cloud_test.cpp windows/cloud_tls_test.cpp integration/cloud_proxy_test.cpp
  LIBS telvora::cloud telvora::http)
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
