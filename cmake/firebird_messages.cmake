# The server's message texts as the official client prints them, read from
# Firebird's own message files at build time (cmake/firebird_messages.py):
# 4.0.5's from Debian 13's libfbclient2 (scripts/firebird-messages.sh fetches
# it once into build/firebird-messages), then 5.0.4's from the project's
# Firebird trees (TELVORA_FIREBIRD_TREES), whose texts win. Every code of
# 2.5 and 3.0 that a server sends is in 4.0's file. TELVORA_FIREBIRD_MESSAGES
# names other files instead, oldest first.
set(TELVORA_FIREBIRD_MESSAGES "" CACHE STRING "firebird.msg files for the message table, oldest first")
set(TELVORA_FIREBIRD_TREES "${PROJECT_SOURCE_DIR}/../shared/firebird"
    CACHE PATH "Folder of firebird-5.0.4-linux-x86_64.tar.xz, whose firebird.msg the table reads")
find_program(TELVORA_PYTHON3 python3 REQUIRED)

if(TELVORA_FIREBIRD_MESSAGES)
  set(TELVORA_FIREBIRD_MESSAGE_FILES ${TELVORA_FIREBIRD_MESSAGES})
else()
  set(messages_dir "${PROJECT_SOURCE_DIR}/build/firebird-messages")
  if(NOT EXISTS "${messages_dir}/4.0/firebird.msg")
    message(STATUS "Fetching Firebird 4.0's message file into ${messages_dir}")
    execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/firebird-messages.sh" "${messages_dir}"
                    RESULT_VARIABLE fetched)
    if(NOT fetched EQUAL 0)
      message(FATAL_ERROR "Firebird 4.0's message file could not be fetched (scripts/firebird-messages.sh); "
                          "name message files with -DTELVORA_FIREBIRD_MESSAGES=...")
    endif()
  endif()
  set(TELVORA_FIREBIRD_MESSAGE_FILES "${messages_dir}/4.0/firebird.msg")
  set(tree "${TELVORA_FIREBIRD_TREES}/firebird-5.0.4-linux-x86_64.tar.xz")
  if(NOT EXISTS "${messages_dir}/5.0/firebird.msg" AND EXISTS "${tree}")
    # A folder of this build's own: builds configured side by side never
    # share one.
    string(MD5 own "${CMAKE_BINARY_DIR}")
    set(unpacked "${messages_dir}/5.0.tmp-${own}")
    file(REMOVE_RECURSE "${unpacked}")
    file(ARCHIVE_EXTRACT INPUT "${tree}" DESTINATION "${unpacked}" PATTERNS "*/firebird.msg")
    file(GLOB extracted "${unpacked}/*/firebird.msg")
    if(extracted)
      file(MAKE_DIRECTORY "${messages_dir}/5.0")
      file(RENAME "${extracted}" "${messages_dir}/5.0/firebird.msg")
    endif()
    file(REMOVE_RECURSE "${unpacked}")
  endif()
  if(EXISTS "${messages_dir}/5.0/firebird.msg")
    list(APPEND TELVORA_FIREBIRD_MESSAGE_FILES "${messages_dir}/5.0/firebird.msg")
  else()
    message(WARNING "No Firebird 5.0.4 tree in ${TELVORA_FIREBIRD_TREES}: the codes that 5.0 added "
                    "read as their numbers")
  endif()
endif()

# telvora_firebird_messages(TARGET target): compiles the table into `target`.
function(telvora_firebird_messages)
  cmake_parse_arguments(M "" "TARGET" "" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/firebird/wire/internal/message_table.cpp")
  # Ninja makes an output's folder, Make does not.
  get_filename_component(out_dir "${out}" DIRECTORY)
  file(MAKE_DIRECTORY "${out_dir}")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${TELVORA_PYTHON3}" "${PROJECT_SOURCE_DIR}/cmake/firebird_messages.py" "${out}"
            ${TELVORA_FIREBIRD_MESSAGE_FILES}
    DEPENDS ${TELVORA_FIREBIRD_MESSAGE_FILES} "${PROJECT_SOURCE_DIR}/cmake/firebird_messages.py"
    COMMENT "Generating the Firebird message table")
  target_sources(${M_TARGET} PRIVATE "${out}")
endfunction()
