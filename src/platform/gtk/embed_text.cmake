# cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<identifier> [-DREQUIRED=<text>]
#       [-DMARKER=<text> -DPARTS=<file>|<file>...] -P embed_text.cmake
# Writes the file's text into a header as one constexpr string_view, so that page scripts ship
# inside the program. REQUIRED, when given, must occur in the text exactly once. With PARTS, the
# texts of those files, in order, take the place of MARKER (which must occur exactly once).
function(require_once text needle what)
  string(REGEX MATCHALL "${needle}" found "${text}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${what} must contain ${needle} exactly once (found ${count})")
  endif()
endfunction()

file(READ "${INPUT}" text)
if(REQUIRED)
  require_once("${text}" "${REQUIRED}" "${INPUT}")
endif()
if(MARKER)
  require_once("${text}" "${MARKER}" "${INPUT}")
  string(REPLACE "|" ";" parts "${PARTS}")
  set(inserted "")
  foreach(part IN LISTS parts)
    file(READ "${part}" part_text)
    string(APPEND inserted "${part_text}")
  endforeach()
  string(REPLACE "${MARKER}" "${inserted}" text "${text}")
endif()
set(delimiter "velqo_embedded")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#pragma once\n#include <string_view>\n\ninline constexpr std::string_view ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n")
