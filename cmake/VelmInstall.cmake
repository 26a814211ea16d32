# What the installed programs share: their identifiers (build-time settings),
# the folders of the install tree, and man pages made from the programs' own
# --help and --version.

# The frei0r name of the overlay module, which the installation check expects.
set(VELM_PLUGIN_IDENTIFIER velm_route_overlay CACHE STRING
    "f0r_get_plugin_info name of the overlay module")
# The session D-Bus name the importer owns; the wrapper quits when it goes away.
set(VELM_IMPORTER_IDENTIFIER org.velmwalk.MacImporter CACHE STRING
    "Session D-Bus name of velm-walk-importer")
# The session D-Bus name the wrapper owns while it runs.
set(VELM_WRAPPER_IDENTIFIER org.velmwalk.RouteOverlay CACHE STRING
    "Session D-Bus name of velm-route-overlay")

include(GNUInstallDirs)
# Programs, relative to the prefix; the programs find the applications folder
# from theirs.
set(VELM_BIN_INSTALL_DIR ${CMAKE_INSTALL_BINDIR})
# The applications folder: the wrapper folder route-overlay/ sits in it. Not the
# multiarch library folder, so that every program finds it from its own prefix.
set(VELM_APPLICATIONS_INSTALL_DIR lib/velm-walk CACHE STRING
    "Folder of the wrapper app, relative to the prefix")
set(VELM_MAN_INSTALL_DIR ${CMAKE_INSTALL_MANDIR}/man1)

find_program(VELM_HELP2MAN help2man)

# velm_man_page(TARGET program NAME "one-line description")
# Generates program.1 from `program --help` and `program --version` at build
# time and installs it. Without help2man no page is made.
function(velm_man_page)
  cmake_parse_arguments(A "" "TARGET;NAME" "" ${ARGN})
  if(NOT VELM_HELP2MAN)
    message(STATUS "No man page for ${A_TARGET}: help2man is not installed")
    return()
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${A_TARGET}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${VELM_HELP2MAN} --no-info --no-discard-stderr --name=${A_NAME}
            --output=${page} $<TARGET_FILE:${A_TARGET}>
    DEPENDS ${A_TARGET}
    COMMENT "Man page of ${A_TARGET}"
    VERBATIM)
  add_custom_target(${A_TARGET}_man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${VELM_MAN_INSTALL_DIR})
endfunction()
