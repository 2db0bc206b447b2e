# telvora.msi beside telvora.exe: the per-user Windows Installer package of
# src/installer/telvora.wxs, built by Debian's wixl (scripts/deps.sh
# --windows installs it).
find_program(TELVORA_WIXL wixl)
if(NOT TELVORA_WIXL)
  message(FATAL_ERROR "wixl is missing: run scripts/deps.sh --windows")
endif()

# The installer's step that closes a running copy before its file is replaced.
add_library(close_running MODULE installer/close_running_windows.cpp)
set_target_properties(close_running PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/installer")
target_include_directories(close_running PRIVATE "${PROJECT_SOURCE_DIR}/src")
target_link_options(close_running PRIVATE -static)

set(installer_source "${PROJECT_SOURCE_DIR}/src/installer/telvora.wxs")
# wixl takes its files by paths relative to where it runs, never absolute.
file(RELATIVE_PATH installer_icon "${CMAKE_BINARY_DIR}" "${TELVORA_ICON}")
math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/telvora.msi"
  COMMAND "${TELVORA_WIXL}" -a x64 -D "Version=${PROJECT_VERSION}"
          -D "NextVersion=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch}"
          -D "Exe=telvora.exe" -D "Icon=${installer_icon}" -D "CloseDll=installer/close_running.dll"
          -o telvora.msi "${installer_source}"
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  DEPENDS telvora close_running "${installer_source}" "${TELVORA_ICON}"
  VERBATIM)
add_custom_target(telvora_msi ALL DEPENDS "${CMAKE_BINARY_DIR}/telvora.msi")
