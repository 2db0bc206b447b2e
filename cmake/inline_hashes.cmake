# Script mode: writes OUTPUT, a C++ source that holds the CSP hash sources of
# the inline <script> and <style> of INPUT as SYMBOLScript and SYMBOLStyle.
set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")

# The standard Base64 text of the bytes written as `hex`.
function(hex_to_base64 hex out_var)
  string(LENGTH "${hex}" length)
  set(text "")
  set(at 0)
  while(at LESS length)
    math(EXPR left "${length} - ${at}")
    if(left GREATER_EQUAL 6)
      set(take 6)
    else()
      set(take ${left})
    endif()
    string(SUBSTRING "${hex}" ${at} ${take} chunk)
    # The group as 24 bits, missing bytes as zeros; one "=" per missing byte.
    math(EXPR missing "(6 - ${take}) / 2")
    math(EXPR value "0x${chunk} << (8 * ${missing})")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 c)
      string(APPEND text "${c}")
    endforeach()
    if(missing GREATER 0)
      string(LENGTH "${text}" n)
      math(EXPR keep "${n} - ${missing}")
      string(SUBSTRING "${text}" 0 ${keep} text)
      foreach(i RANGE 1 ${missing})
        string(APPEND text "=")
      endforeach()
    endif()
    math(EXPR at "${at} + ${take}")
  endwhile()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The CSP source of the text between <tag> and </tag>; fails unless there is
# exactly one such element.
function(inline_hash page tag out_var)
  string(FIND "${page}" "<${tag}>" open)
  string(FIND "${page}" "<${tag}>" last_open REVERSE)
  string(FIND "${page}" "</${tag}>" close)
  if(open EQUAL -1 OR close EQUAL -1 OR NOT open EQUAL last_open)
    message(FATAL_ERROR "${INPUT}: one <${tag}> without attributes expected")
  endif()
  string(LENGTH "<${tag}>" tag_length)
  math(EXPR begin "${open} + ${tag_length}")
  math(EXPR length "${close} - ${begin}")
  string(SUBSTRING "${page}" ${begin} ${length} body)
  string(SHA256 hex "${body}")
  hex_to_base64("${hex}" base64)
  set(${out_var} "'sha256-${base64}'" PARENT_SCOPE)
endfunction()

file(READ "${INPUT}" page)
inline_hash("${page}" script script_source)
inline_hash("${page}" style style_source)
file(WRITE "${OUTPUT}"
"// Generated from ${INPUT}; do not edit.
#include <string_view>
namespace telvora::embedded {
extern const std::string_view ${SYMBOL}Script;
extern const std::string_view ${SYMBOL}Style;
const std::string_view ${SYMBOL}Script = \"${script_source}\";
const std::string_view ${SYMBOL}Style = \"${style_source}\";
}  // namespace telvora::embedded
")
