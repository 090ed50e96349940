# Turns an assembled piece into a C++ header with a constexpr byte array.
#   cmake -DINPUT=piece.bin -DOUTPUT=piece.h -DSYMBOL=kName -DSIZE=n
#         -DSOURCE=piece.asm -P embed.cmake
# Fails when the piece does not have exactly SIZE bytes, so a bootstrap that
# grew or shrank never reaches the library.
foreach(v INPUT OUTPUT SYMBOL SIZE SOURCE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "embed.cmake: ${v} not given")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
if(NOT bytes EQUAL SIZE)
  message(FATAL_ERROR "${INPUT}: ${bytes} bytes, the boot record has room for exactly ${SIZE}")
endif()

# Sixteen bytes a line.
set(list "")
math(EXPR last "${bytes} - 1")
foreach(i RANGE 0 ${last})
  math(EXPR at "${i} * 2")
  string(SUBSTRING "${hex}" ${at} 2 byte)
  math(EXPR column "${i} % 16")
  if(i EQUAL 0)
    string(APPEND list "    ")
  elseif(column EQUAL 0)
    string(APPEND list ",\n    ")
  else()
    string(APPEND list ", ")
  endif()
  string(APPEND list "0x${byte}")
endforeach()
get_filename_component(source_name "${SOURCE}" NAME)

file(WRITE "${OUTPUT}"
"// Generated from ${source_name} at build time; do not edit.
#pragma once

#include <array>
#include <cstdint>

namespace hpfs::boot::generated {

inline constexpr std::array<uint8_t, ${SIZE}> ${SYMBOL} = {
${list}};

}  // namespace hpfs::boot::generated
")
