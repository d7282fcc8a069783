# packaging.cmake: what `cmake --install` puts where, and the packages CPack
# makes of it: a .deb and a .tar.gz on Linux, a .zip holding tovi.exe for
# Windows.
include(GNUInstallDirs)

if(WIN32)
  # The .zip holds tovi.exe alone, at its top, ready to be put on PATH.
  install(TARGETS tovi RUNTIME DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS tovi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/tovi.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads completions/NAME when NAME is first completed.
  install(FILES ${PROJECT_SOURCE_DIR}/completion/tovi
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
          FILES_MATCHING PATTERN "*.txt" PATTERN "*.c")
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_PACKAGE_NAME tovi)
set(CPACK_PACKAGE_VENDOR "tovi")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small command-line task runner")
set(CPACK_PACKAGE_DESCRIPTION
    "tovi reads a plain-text task file of variables, tasks and includes and \
runs one named task: its lines print text, call other tasks, run commands \
through the system's command interpreter or end the run with a chosen exit \
status.")
set(CPACK_PACKAGE_CONTACT "tovi maintainers <tovi@example.org>")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Depends (libc6, ...) as dpkg-shlibdeps finds them for a dynamically linked
# build (the default static one needs none); without
# dpkg-dev installed the package would have none.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
