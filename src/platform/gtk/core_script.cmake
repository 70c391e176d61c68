# The core page script, embedded into velqo_platform_gtk as a generated header: core.js with the
# shell's members (one file each, in this order) in place of its marker.
set(velqo_core_script ${PROJECT_SOURCE_DIR}/src/config/scripts/core.js)
set(velqo_core_members app dpi image menu mocks path tray webview webviewWindow window)
set(velqo_core_member_files "")
foreach(member IN LISTS velqo_core_members)
  list(APPEND velqo_core_member_files ${PROJECT_SOURCE_DIR}/src/config/scripts/core/${member}.js)
endforeach()
string(REPLACE ";" "|" velqo_core_parts "${velqo_core_member_files}")
set(velqo_core_script_header ${CMAKE_CURRENT_BINARY_DIR}/generated/platform_gtk/core_script_source.inc)
add_custom_command(
  OUTPUT ${velqo_core_script_header}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${velqo_core_script} -DOUTPUT=${velqo_core_script_header}
          -DNAME=core_script_source -DREQUIRED=__VELQO_SHELL_CONFIG__
          -DMARKER=__VELQO_CORE_MEMBERS__ "-DPARTS=${velqo_core_parts}"
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
  DEPENDS ${velqo_core_script} ${velqo_core_member_files} ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
  COMMENT "Embedding the core page script"
  VERBATIM)
target_sources(velqo_platform_gtk PRIVATE ${velqo_core_script_header})
target_include_directories(velqo_platform_gtk PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated/platform_gtk)
