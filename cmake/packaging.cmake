# Installation in the FHS places and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

if(NOT TARGET tessaly)  # else shell/ installs both programs
  install(TARGETS tessaly-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# Man pages go compressed, as Debian keeps them.
find_program(TESSALY_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tessaly-cli.1.gz
                   COMMAND ${TESSALY_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/cli/tessaly-cli.1 > ${CMAKE_BINARY_DIR}/tessaly-cli.1.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/cli/tessaly-cli.1 VERBATIM)
add_custom_target(tessaly_man ALL DEPENDS ${CMAKE_BINARY_DIR}/tessaly-cli.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/tessaly-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessaly)

set(CPACK_PACKAGE_NAME tessaly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessaly developers")
set(CPACK_PACKAGE_CONTACT "Tessaly developers <tessaly@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MPEG-2 conversion tool: project files, AVI, Matroska and MP4 output")
set(CPACK_PACKAGE_DESCRIPTION
    "Opens DVD video objects, program streams, transport streams and MPEG-2 video as one\n continuous stream, indexes it into project files for frame-accurate serving,\n extracts its audio tracks and converts a range of it to AVI, Matroska or MP4.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the Debian packages of the shared libraries the binaries
# link (libavcodec59, libavformat59, libqt6widgets6, ...), found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mpv | vlc")
include(CPack)
