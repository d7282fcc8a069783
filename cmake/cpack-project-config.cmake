# cpack-project-config.cmake: read by cpack once per package kind, after
# CPackConfig.cmake (see cmake/packaging.cmake).

# Which sets of files each package holds, beside the programs, the manual
# page, the completions and the examples.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(tovi_components tovi deb)
elseif(CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  set(tovi_components tovi zsh archive)
endif()
if(DEFINED tovi_components)
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  foreach(component IN LISTS tovi_components)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS
         "${CPACK_TOVI_BUILD_DIR};tovi;${component};/")
  endforeach()
endif()

# A cross-built .deb: dpkg-shlibdeps finds the target's C library in its own
# root, whose Debian package (libc6-arm64-cross, say) names the library's
# package with the architecture (libc6:arm64). On the target it is plainly
# libc6.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_TOVI_TARGET_LIBRARY_DIR)
  set(tovi_scratch ${CPACK_TOVI_BUILD_DIR}/shlibdeps)
  # dpkg-shlibdeps wants to be run from a source package's top directory.
  file(MAKE_DIRECTORY ${tovi_scratch}/debian)
  file(TOUCH ${tovi_scratch}/debian/control)
  execute_process(
    COMMAND dpkg-shlibdeps -O -l${CPACK_TOVI_TARGET_LIBRARY_DIR}
            ${CPACK_TOVI_BINARY}
    WORKING_DIRECTORY ${tovi_scratch}
    OUTPUT_VARIABLE tovi_shlibs
    ERROR_VARIABLE tovi_shlibs_errors
    RESULT_VARIABLE tovi_result)
  if(NOT tovi_result EQUAL 0 OR NOT tovi_shlibs MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${tovi_shlibs_errors}")
  endif()
  string(REGEX REPLACE ":[a-z0-9]+( |,|$)" "\\1" CPACK_DEBIAN_PACKAGE_DEPENDS
                       "${CMAKE_MATCH_1}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
