# telvora_embed(TARGET target FILE input SYMBOL name): compiles `input` into `target` as
#   extern const std::string_view name;   (in namespace telvora::embedded)
function(telvora_embed)
  cmake_parse_arguments(E "" "TARGET;FILE;SYMBOL" "" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${E_SYMBOL}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${E_FILE} -DOUTPUT=${out} -DSYMBOL=${E_SYMBOL}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${E_FILE}" "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding ${E_FILE}")
  target_sources(${E_TARGET} PRIVATE "${out}")
endfunction()

# telvora_inline_hashes(TARGET target FILE page SYMBOL name): compiles into `target`
#   extern const std::string_view nameScript, nameStyle;   (in namespace telvora::embedded)
# the Content-Security-Policy sources ('sha256-...') of the page's one inline
# <script> and one inline <style>, so that the browser runs those and nothing else.
function(telvora_inline_hashes)
  cmake_parse_arguments(E "" "TARGET;FILE;SYMBOL" "" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/inline_hashes_${E_SYMBOL}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${E_FILE} -DOUTPUT=${out} -DSYMBOL=${E_SYMBOL}
            -P "${PROJECT_SOURCE_DIR}/cmake/inline_hashes.cmake"
    DEPENDS "${E_FILE}" "${PROJECT_SOURCE_DIR}/cmake/inline_hashes.cmake"
    COMMENT "Hashing the inline script and style of ${E_FILE}")
  target_sources(${E_TARGET} PRIVATE "${out}")
endfunction()
