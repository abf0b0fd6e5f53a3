# Installation in the FHS places and the Debian packages (cpack -G DEB): tessaly
# (the programs), libtessaly-serve1 (the shared library), libtessaly-serve-dev
# (header, link name, static archive, pkg-config file) and python3-tessaly (the
# Python module over the shared library).
include(GNUInstallDirs)

if(NOT TARGET tessaly)  # else shell/ installs both programs
  install(TARGETS tessaly-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# Man pages go compressed, as Debian keeps them; tessaly's with the desktop program.
find_program(TESSALY_GZIP gzip REQUIRED)
set(pages ${PROJECT_SOURCE_DIR}/cli/tessaly-cli.1)
if(TARGET tessaly)
  list(APPEND pages ${PROJECT_SOURCE_DIR}/doc/tessaly.1)
endif()
set(page_outputs)
foreach(page IN LISTS pages)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}.gz
                     COMMAND ${TESSALY_GZIP} -9 -n -c ${page} > ${CMAKE_BINARY_DIR}/${name}.gz
                     DEPENDS ${page} VERBATIM)
  list(APPEND page_outputs ${CMAKE_BINARY_DIR}/${name}.gz)
endforeach()
add_custom_target(tessaly_man ALL DEPENDS ${page_outputs})
install(FILES ${page_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tessaly)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessaly COMPONENT tessaly)

# Every package's copyright file and changelog (a native package: changelog.gz).
set(debian_dir ${CMAKE_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${debian_dir}/changelog @ONLY)
add_custom_command(OUTPUT ${debian_dir}/changelog.gz
                   COMMAND ${TESSALY_GZIP} -9 -n -c ${debian_dir}/changelog > ${debian_dir}/changelog.gz
                   DEPENDS ${debian_dir}/changelog VERBATIM)
add_custom_target(tessaly_changelog ALL DEPENDS ${debian_dir}/changelog.gz)
set(packages tessaly libtessaly-serve1 libtessaly-serve-dev python3-tessaly)
set(components tessaly serve dev python)
foreach(package component IN ZIP_LISTS packages components)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${debian_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/libtessaly-serve1.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME libtessaly-serve1 COMPONENT serve)
# The shared library is found by ldconfig when it is installed and removed: a
# trigger, and maintainer scripts of our own in place of those cpack would make
# (they would call ldconfig themselves, which Debian leaves to the trigger).
file(WRITE ${debian_dir}/triggers "activate-noawait ldconfig\n")
foreach(script postinst postrm)
  file(WRITE ${debian_dir}/${script} "#!/bin/sh\n# ldconfig runs from the trigger (see triggers).\nset -e\n")
  file(CHMOD ${debian_dir}/${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
endforeach()
# The Python module is byte-compiled where it is installed and its byte code
# removed before it goes, as Debian's python3 packages do it (py3compile and
# py3clean, from the python3 it depends on; the .pyc files are in no package). An
# installation into another root (dpkg --root) leaves that to the running python3.
file(MAKE_DIRECTORY ${debian_dir}/python)
file(WRITE ${debian_dir}/python/postinst "#!/bin/sh
set -e
if [ \"$1\" = configure ] && [ -z \"\${DPKG_ROOT:-}\" ] && command -v py3compile >/dev/null 2>&1; then
\tpy3compile -p python3-tessaly
fi
")
file(WRITE ${debian_dir}/python/prerm "#!/bin/sh
set -e
if [ -z \"\${DPKG_ROOT:-}\" ] && command -v py3clean >/dev/null 2>&1; then
\tpy3clean -p python3-tessaly
fi
")
foreach(script postinst prerm)
  file(CHMOD ${debian_dir}/python/${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

# The -dev package needs what the .pc's Requires.private names (dvdread -> libdvdread-dev).
file(STRINGS ${PROJECT_SOURCE_DIR}/serve/tessaly-serve.pc.in requires REGEX "^Requires(\\.private)?:")
set(dev_depends "libtessaly-serve1 (= ${PROJECT_VERSION})")
foreach(line IN LISTS requires)
  string(REGEX REPLACE "^[^:]*:" "" line "${line}")
  string(REGEX REPLACE "[,]" " " line "${line}")
  separate_arguments(modules UNIX_COMMAND "${line}")
  foreach(m IN LISTS modules)
    if(m MATCHES "^[a-z]")  # not a version bound
      if(NOT m MATCHES "^lib")
        set(m lib${m})
      endif()
      string(APPEND dev_depends ", ${m}-dev")
    endif()
  endforeach()
endforeach()

set(CPACK_PACKAGE_NAME tessaly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessaly developers")
set(CPACK_PACKAGE_CONTACT "Tessaly developers <tessaly@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the Debian packages of the shared libraries the binaries
# link (libavcodec59, libavformat59, libqt6widgets6, ...), found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_TESSALY_PACKAGE_NAME tessaly)
set(CPACK_DEBIAN_TESSALY_PACKAGE_SECTION video)
set(CPACK_DEBIAN_TESSALY_PACKAGE_SUGGESTS "mpv | vlc")
set(CPACK_DEBIAN_TESSALY_DESCRIPTION
    "MPEG-2 conversion tool: project files, AVI, Matroska and MP4 output
Opens DVD video objects, program streams, transport streams and MPEG-2
video as one continuous stream, indexes it into project files for
frame-accurate serving, extracts and decodes its audio tracks and converts a
range of it to AVI, Matroska or MP4. This package holds the desktop program
and the headless driver tessaly-cli.")

set(CPACK_DEBIAN_SERVE_PACKAGE_NAME libtessaly-serve1)
set(CPACK_DEBIAN_SERVE_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_SERVE_PACKAGE_CONTROL_EXTRA ${debian_dir}/triggers ${debian_dir}/postinst ${debian_dir}/postrm)
set(CPACK_DEBIAN_SERVE_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_SERVE_DESCRIPTION
    "frames of Tessaly project files (shared library)
libtessaly-serve delivers the output frames of a Tessaly project file
(.tpj) to other programs through a C interface: frame-exact, in any order,
as YUY2 or 24-bit RGB, with the project's field operation, luminance filter,
clip and resize.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtessaly-serve-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE_DEPENDENT ON)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${dev_depends}")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "frames of Tessaly project files (development files)
libtessaly-serve delivers the output frames of a Tessaly project file
(.tpj) to other programs through a C interface. This package holds the
header, the static library and the pkg-config file tessaly-serve.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tessaly)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Architecture-dependent: it loads the library from this architecture's multiarch
# folder, and only this very build of it (the structures it reads are its own).
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libtessaly-serve1 (= ${PROJECT_VERSION}), python3, python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${debian_dir}/python/postinst ${debian_dir}/python/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "frames of Tessaly project files (Python 3 module)
The Python module tessaly delivers the output frames of a Tessaly project
file (.tpj) as numpy arrays: a clip is a sequence of frames, frame-exact,
in any order, as 24-bit RGB or packed YUY2. It uses libtessaly-serve.")
include(CPack)
