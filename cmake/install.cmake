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
  set(TANDOR_CLIENT "${CMAKE_INSTALL_PREFIX}/lib/tandor/tandor-tray")
  configure_file("${tandor_source}/tray/install/tandor.desktop.in" "${prefix}/share/applications/tandor.desktop" @ONLY)
  message(STATUS "Installing: ${prefix}/share/applications/tandor.desktop")
  file(MAKE_DIRECTORY "${prefix}/bin")
  foreach(program tandor tandor-tray)
    file(CREATE_LINK "../lib/tandor/${program}" "${prefix}/bin/${program}" SYMBOLIC)
    message(STATUS "Installing: ${prefix}/bin/${program} -> ../lib/tandor/${program}")
  endforeach()
]])
