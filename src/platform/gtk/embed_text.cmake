# cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<identifier> -DREQUIRED=<text> -P embed_text.cmake
# Writes the file's text into a header as one constexpr string_view, so that page scripts ship
# inside the program. REQUIRED, when given, must occur in the text exactly once.
file(READ "${INPUT}" text)
if(REQUIRED)
  string(REGEX MATCHALL "${REQUIRED}" found "${text}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${INPUT} must contain ${REQUIRED} exactly once (found ${count})")
  endif()
endif()
set(delimiter "velqo_embedded")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#pragma once\n#include <string_view>\n\ninline constexpr std::string_view ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n")
