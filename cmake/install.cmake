# `cmake --install`: the programs in one program folder (the client starts the engine beside
# itself, the engine the two programs it hands commands to, and the updater brings the client
# back from there), commands on PATH that lead to them, and the desktop entry and icon where XDG
# desktops look, so the client is in the application list.

set(TANDOR_PROGRAM_DIR lib/tandor)

install(TARGETS tandor tandor-plain tandor-media tandor-tray tandor-updater RUNTIME DESTINATION ${TANDOR_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/tray/src/ui/assets/brand_logo.png
        DESTINATION share/icons/hicolor/256x256/apps RENAME tandor.png)

# The prefix is only known at install time (`--prefix`), and the entry names the client by its
# full path so it starts even when the prefix's bin folder is not on PATH. The links are
# relative, so a staged install (DESTDIR) still points inside itself.
install(CODE "set(tandor_source \"${PROJECT_SOURCE_DIR}\")")
install(CODE [[
  set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(client "${CMAKE_INSTALL_PREFIX}/lib/tandor/tandor-tray")
  # Desktop entry values: every key's value is a string with its own escapes (a backslash doubled,
  # line breaks as \n). Exec is also a command line, so the path is one argument in double quotes,
  # inside which ", `, $ and \ take a backslash, and a literal % is written %%. A prefix with a
  # blank or any of those characters still names the client.
  function(tandor_desktop_string value out)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
  endfunction()
  set(argument "${client}")
  foreach(reserved "\\" "\"" "`" "$")
    string(REPLACE "${reserved}" "\\${reserved}" argument "${argument}")
  endforeach()
  string(REPLACE "%" "%%" argument "${argument}")
  tandor_desktop_string("\"${argument}\"" TANDOR_EXEC)
  tandor_desktop_string("${client}" TANDOR_TRY_EXEC)
  configure_file("${tandor_source}/tray/install/tandor.desktop.in" "${prefix}/share/applications/tandor.desktop" @ONLY)
  message(STATUS "Installing: ${prefix}/share/applications/tandor.desktop")
  file(MAKE_DIRECTORY "${prefix}/bin")
  foreach(program tandor tandor-tray)
    file(CREATE_LINK "../lib/tandor/${program}" "${prefix}/bin/${program}" SYMBOLIC)
    message(STATUS "Installing: ${prefix}/bin/${program} -> ../lib/tandor/${program}")
  endforeach()
]])
