# packaging.cmake: what `cmake --install` puts where, and the packages CPack
# makes of it: on Linux a .deb and a .tar.gz (tovi-VERSION-linux-ARCH), for
# Windows a .zip (tovi-VERSION-windows-x86_64). Every file name and package
# field takes its version from project(), in CMakeLists.txt.
include(GNUInstallDirs)

# Who answers for the packages: the .deb's Maintainer field, its changelog
# entry and the copyright file's contact all come from here.
set(TOVI_MAINTAINER "The tovi developers <tovi@example.org>"
    CACHE STRING "Name and address of the packages' maintainer")

string(TOLOWER "${CMAKE_SYSTEM_NAME}" TOVI_PACKAGE_SYSTEM)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" TOVI_PACKAGE_PROCESSOR)
if(TOVI_PACKAGE_PROCESSOR STREQUAL "amd64")
  set(TOVI_PACKAGE_PROCESSOR x86_64)
endif()
set(CPACK_PACKAGE_FILE_NAME
    tovi-${PROJECT_VERSION}-${TOVI_PACKAGE_SYSTEM}-${TOVI_PACKAGE_PROCESSOR})

# Four sets of files (components): "tovi" and "zsh", what `cmake --install`
# installs; "archive", README.md and LICENSE at the top of the .tar.gz;
# "deb", the copyright file and changelog that Debian's policy asks
# for, and the zsh completion where Debian's zsh looks. Each package takes
# the ones it wants (see cmake/cpack-project-config.cmake).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tovi)

# The examples that each system's packages hold: those that run there. The
# ones whose commands only sh reads stay with Linux and the other POSIX
# systems, those written with cmd's own commands with Windows.
set(TOVI_EXAMPLES examples/hello.tovi examples/release.tovi)
set(TOVI_POSIX_EXAMPLES examples/build.tovi examples/settings.tovi
                        examples/deploy.tovi examples/hello.c)
set(TOVI_WINDOWS_EXAMPLES examples/dist.tovi)

if(WIN32)
  # The .zip unpacks to tovi.exe, ready to be put on PATH, with the guide,
  # the licence, the manuals and the examples beside it. The installer is
  # made from the .zip (packaging/msi/build-msi) and installs the same files.
  install(TARGETS tovi tovi-lsp RUNTIME DESTINATION .)
  # The guide for Windows users, README.txt, in place of README.md, which
  # Windows opens with nothing and which starts with a Debian build: text
  # with CR LF, which every Notepad shows. tovi.exe names it when it waits
  # for a key.
  configure_file(windows/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
  # Windows opens a .txt with a double-click; a file without an extension it
  # asks about.
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${TOVI_EXAMPLES} ${TOVI_WINDOWS_EXAMPLES}
          DESTINATION examples)
  # Windows has no man: the manual pages go along as HTML, tovi.html and
  # tovi-lsp.html, rendered by mandoc as the build runs. tovi.exe /? sends
  # the reader there, so no package is made without them.
  find_program(TOVI_MANDOC mandoc)
  if(TOVI_MANDOC)
    foreach(page tovi tovi-lsp)
      add_custom_command(
        OUTPUT ${page}.html
        COMMAND ${TOVI_MANDOC} -T html ${PROJECT_SOURCE_DIR}/man/${page}.1
                > ${page}.html
        DEPENDS man/${page}.1
        VERBATIM)
      install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${page}.html DESTINATION .)
    endforeach()
    add_custom_target(tovi_manual_html ALL DEPENDS tovi.html tovi-lsp.html)
  else()
    set(TOVI_NO_MANUAL
        "No tovi.html, the manual, which the build renders with mandoc: "
        "install mandoc (Debian: mandoc) and configure "
        "${CMAKE_CURRENT_BINARY_DIR} again")
    string(CONCAT TOVI_NO_MANUAL ${TOVI_NO_MANUAL})
    message(STATUS "${TOVI_NO_MANUAL}. tovi.exe builds, but neither cpack "
                   "nor cmake --install makes a package without it.")
    install(CODE "message(FATAL_ERROR \"${TOVI_NO_MANUAL}\")")
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS tovi tovi-lsp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Debian ships manual pages compressed with gzip -9n: no name and no time
  # stamp inside, so that the same page always makes the same bytes.
  find_program(TOVI_GZIP gzip)
  if(TOVI_GZIP)
    add_custom_command(
      OUTPUT tovi.1.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/tovi.1 tovi.1
      COMMAND ${TOVI_GZIP} -9nf tovi.1
      DEPENDS man/tovi.1
      VERBATIM)
    add_custom_command(
      OUTPUT tovi-lsp.1.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/tovi-lsp.1
              tovi-lsp.1
      COMMAND ${TOVI_GZIP} -9nf tovi-lsp.1
      DEPENDS man/tovi-lsp.1
      VERBATIM)
    add_custom_target(tovi_manual_page ALL DEPENDS tovi.1.gz tovi-lsp.1.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tovi.1.gz
                  ${CMAKE_CURRENT_BINARY_DIR}/tovi-lsp.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES man/tovi.1 man/tovi-lsp.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()

  # Each shell loads these by the command's name from its own directory.
  install(FILES completion/tovi
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES completion/_tovi
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions
          COMPONENT zsh)
  # Debian's zsh does not look in /usr/share/zsh/site-functions (only in
  # /usr/local's): its packages put completions in vendor-completions.
  install(FILES completion/_tovi
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
          COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES completion/tovi.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  install(FILES ${TOVI_EXAMPLES} ${TOVI_POSIX_EXAMPLES}
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  # Vim's add-ons: vimfiles is on Vim's runtimepath where Vim comes from the
  # same prefix (Debian's has /usr/share/vim/vimfiles).
  install(DIRECTORY editors/vim/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles
          FILES_MATCHING PATTERN "*.vim")
  # Debian's Vim reads /usr/share/vim/vimfiles alone: installed anywhere
  # else (/usr/local, the README's way), the files are read once ~/.vimrc
  # names their folder, which the install says, as the README does.
  install(CODE "set(TOVI_VIM_DIR \"${CMAKE_INSTALL_DATADIR}/vim/vimfiles\")")
  install(CODE [[
    set(vimfiles "${CMAKE_INSTALL_PREFIX}/${TOVI_VIM_DIR}")
    if(NOT vimfiles STREQUAL "/usr/share/vim/vimfiles")
      message(STATUS "Vim reads the files in ${vimfiles} once ~/.vimrc "
                     "says, above any filetype or syntax line:\n"
                     "    set runtimepath+=${vimfiles}\n"
                     "    filetype plugin indent on\n    syntax on")
    endif()
  ]])
  # Neovim reads vimfiles only where its runtimepath says so (Debian's does
  # not), but always the nvim/site folder of each of XDG_DATA_DIRS: the same
  # files again, with editors/nvim's, which start the language server.
  install(DIRECTORY editors/vim/ editors/nvim/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/nvim/site
          FILES_MATCHING PATTERN "*.vim" PATTERN "*.lua")

  install(FILES README.md LICENSE DESTINATION . COMPONENT archive
          EXCLUDE_FROM_ALL)

  # The licence in Debian's machine-readable copyright format, made from
  # LICENSE: its "Copyright (c)" line, then its text, indented, with " ." for
  # each empty line.
  file(READ LICENSE TOVI_LICENSE_TEXT)
  if(NOT TOVI_LICENSE_TEXT MATCHES "Copyright \\(c\\) ([^\n]+)\n+(.*[^\n])")
    message(FATAL_ERROR "LICENSE holds no \"Copyright (c)\" line")
  endif()
  set(TOVI_DEB_COPYRIGHT "${CMAKE_MATCH_1}")
  string(REPLACE "\n\n" "\n.\n" TOVI_LICENSE_TEXT "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " TOVI_LICENSE_TEXT " ${TOVI_LICENSE_TEXT}")
  configure_file(packaging/deb/copyright.in deb/copyright @ONLY)

  # A package whose version has no Debian revision is "native" and carries
  # its changelog as changelog.gz. Its date is the release's: the time of
  # SOURCE_DATE_EPOCH when that is set (packaging/release sets it from the
  # last commit), else now.
  string(TIMESTAMP TOVI_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(packaging/deb/changelog.in deb/changelog @ONLY)
  if(TOVI_GZIP)
    add_custom_command(
      OUTPUT deb/changelog.gz
      COMMAND ${TOVI_GZIP} -9nkf deb/changelog
      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog
      VERBATIM)
    add_custom_target(tovi_deb_changelog ALL DEPENDS deb/changelog.gz)
  endif()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/deb/copyright
                ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_PACKAGE_NAME tovi)
set(CPACK_PACKAGE_VENDOR "tovi")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small command-line task runner")
# Debian wraps nothing: each line of the extended description must fit in 80
# columns as it stands.
set(CPACK_PACKAGE_DESCRIPTION
    "tovi reads a plain-text task file of variables, tasks and includes and
runs one named task: its lines print text, call other tasks, run commands
through the system's command interpreter or end the run with a chosen exit
status.")
set(CPACK_PACKAGE_CONTACT "${TOVI_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE
    ${PROJECT_SOURCE_DIR}/cmake/cpack-project-config.cmake)
set(CPACK_TOVI_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Depends (libc6, ...) as dpkg-shlibdeps finds them; without dpkg-dev
# installed the package would have none.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The bash completion is loaded by the bash-completion package.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
# Debian's names for the processors that its names differ for.
set(TOVI_DEBIAN_ARCH_x86_64 amd64)
set(TOVI_DEBIAN_ARCH_aarch64 arm64)
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  if(DEFINED TOVI_DEBIAN_ARCH_${CMAKE_SYSTEM_PROCESSOR})
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE
        ${TOVI_DEBIAN_ARCH_${CMAKE_SYSTEM_PROCESSOR}})
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  # For cmake/cpack-project-config.cmake, which finds Depends itself for a
  # cross build: the binary, and where the target's libraries live (set by
  # cmake/toolchain-linux-gnu-cross.cmake).
  set(CPACK_TOVI_BINARY ${CMAKE_CURRENT_BINARY_DIR}/tovi)
  if(TOVI_CROSS_TRIPLE)
    set(CPACK_TOVI_TARGET_LIBRARY_DIR /usr/${TOVI_CROSS_TRIPLE}/lib)
  endif()
endif()

include(CPack)
