# What the Windows build needs beside the toolchain (cmake/mingw-w64.cmake).
if(TELVORA_SANITIZE)
  message(FATAL_ERROR "mingw-w64 has no sanitizer runtime: build without TELVORA_SANITIZE")
endif()

add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
                        BOOST_SYSTEM_USE_UTF8)
# GCC bug 110572: C++23 objects without optimization fail to link statically.
if(NOT CMAKE_BUILD_TYPE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options(-Og)
endif()
# Nothing beside the system's own DLLs.
add_link_options(-static)

# Boost (header-only here) comes from the build machine, through a folder
# that holds only a link to it: the rest of /usr/include is glibc's and must
# stay out of a Windows compile.
set(host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${host_headers}")
foreach(entry boost)
  if(NOT EXISTS "/usr/include/${entry}")
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/deps.sh --windows")
  endif()
  if(NOT EXISTS "${host_headers}/${entry}")
    file(CREATE_LINK "/usr/include/${entry}" "${host_headers}/${entry}" SYMBOLIC)
  endif()
endforeach()
add_library(Boost::headers INTERFACE IMPORTED)
# Asio, used with these headers, needs the system's socket libraries.
set_target_properties(Boost::headers PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${host_headers}"
                                                INTERFACE_INCLUDE_DIRECTORIES "${host_headers}"
                                                INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
add_link_options($<$<CONFIG:Release>:-s>)
# telvora.exe's version resource and icon (src/resources/telvora.rc.in),
# compiled by the toolchain's windres.
enable_language(RC)

# libxlsxwriter, the Linux build's version cross-built from Debian's source
# package (scripts/xlsxwriter-mingw.sh, once into build/xlsxwriter-mingw),
# over Debian's mingw-w64 zlib; both linked statically.
execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/xlsxwriter-mingw.sh"
                RESULT_VARIABLE xlsxwriter_built OUTPUT_VARIABLE xlsxwriter_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT xlsxwriter_built EQUAL 0)
  message(FATAL_ERROR "libxlsxwriter for mingw-w64 could not be built (scripts/xlsxwriter-mingw.sh)")
endif()
find_library(TELVORA_MINGW_ZLIB NAMES libz.a REQUIRED)
add_library(xlsxwriter::xlsxwriter STATIC IMPORTED)
set_target_properties(xlsxwriter::xlsxwriter PROPERTIES
  IMPORTED_LOCATION "${xlsxwriter_dir}/lib/libxlsxwriter.a"
  INTERFACE_INCLUDE_DIRECTORIES "${xlsxwriter_dir}/include"
  INTERFACE_LINK_LIBRARIES "${TELVORA_MINGW_ZLIB}")
