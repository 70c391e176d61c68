# Runs inside `cmake --install`: writes the program's desktop entry from its template, with the
# installed program's full path in the Exec key. Set before it: velqo_entry_template,
# velqo_entry_folder and velqo_program (relative to the prefix unless absolute), velqo_entry_name.
foreach(folder velqo_entry_folder velqo_program)
  if(NOT IS_ABSOLUTE "${${folder}}")
    set(${folder} "${CMAKE_INSTALL_PREFIX}/${${folder}}")
  endif()
endforeach()
# The Exec key quotes the path; these characters would need escapes of their own there.
if(velqo_program MATCHES "[\"`$%\\\\\n\t]")
  message(FATAL_ERROR "this install prefix cannot be written into a desktop entry: ${velqo_program}")
endif()
set(VELQO_DESKTOP_EXEC "\"${velqo_program}\"")
set(entry "$ENV{DESTDIR}${velqo_entry_folder}/${velqo_entry_name}")
message(STATUS "Installing: ${entry}")
file(READ "${velqo_entry_template}" text)
string(CONFIGURE "${text}" text @ONLY)
file(WRITE "${entry}" "${text}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
