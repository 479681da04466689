# The Debian packages, made by CPack from the install rules (cmake/install.cmake,
# cmake/library.cmake), so that together they hold exactly what `cmake --install` installs,
# under /usr, plus the copyright and changelog Debian asks every package for. scripts/package
# builds them; by hand: cpack -G DEB in a build folder. Each package is one call of
# tickplay_debian_package below, over the install components it holds:
#   tickplay         the programs, the songs, their pages and completion, the desktop's file
#                    type and entry (Unspecified)
#   tickplay-data    the instrument data, for the programs and the library alike (data)
#   libtickplay0     the shared library (library), with its symbols file
#   libtickplay-dev  the header, the .so link, pkg-config and CMake files, libtickplay(3) (dev)
#   gstreamer1.0-tickplay  the GStreamer plugin (gstreamer)
#   python3-tickplay the Python module (python)
set(TICKPLAY_MAINTAINER "tickplay developers <tickplay@users.noreply.example>")
set(TICKPLAY_PACKAGE_VERSION ${PROJECT_VERSION})
# The architecture the packages are built for (amd64), for the package tests.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE TICKPLAY_DEB_ARCHITECTURE
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

# The changelog, the same for every package (one source): compressed once.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(TICKPLAY_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${TICKPLAY_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.tmp
  COMMAND ${GZIP_PROGRAM} -9 -n -f ${CMAKE_BINARY_DIR}/packaging/changelog.tmp
  COMMAND ${CMAKE_COMMAND} -E rename ${CMAKE_BINARY_DIR}/packaging/changelog.tmp.gz ${TICKPLAY_CHANGELOG}
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(tickplay_changelog ALL DEPENDS ${TICKPLAY_CHANGELOG})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tickplay)
set(CPACK_PACKAGE_VERSION ${TICKPLAY_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # PACKAGE_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TICKPLAY_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the binaries, by dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The shlibs file of a library package: "libtickplay 0 libtickplay0 (>= VERSION)".
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_triggers.cmake)
set(CPACK_COMPONENTS_ALL)

# tickplay_debian_package(NAME SECTION section [ARCHITECTURE all] [DEPENDS text]
#                         [CONTROL files...] [DOCS files...] [MANUAL] COMPONENTS components...
#                         DESCRIPTION text)
# One binary package of the components, with share/doc/NAME/copyright and changelog.gz (in a
# component of its own that a plain install leaves out, except that the programs' copyright
# is already in share/doc/tickplay). DEPENDS is added to what dpkg-shlibdeps finds; CONTROL
# files go into the package's control area (a symbols file, triggers). MANUAL: the manual in
# share/doc/NAME/doc, where the links of a README among the DOCS go.
function(tickplay_debian_package name)
  cmake_parse_arguments(P "MANUAL" "SECTION;ARCHITECTURE;DEPENDS;DESCRIPTION" "COMPONENTS;CONTROL;DOCS"
    ${ARGN})
  string(MAKE_C_IDENTIFIER ${name} group)
  string(TOUPPER ${group} GROUP)
  set(docs ${group}_docs)
  install(FILES ${TICKPLAY_CHANGELOG} DESTINATION share/doc/${name} COMPONENT ${docs} EXCLUDE_FROM_ALL)
  if(NOT name STREQUAL "tickplay")
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${P_DOCS}
      DESTINATION share/doc/${name} COMPONENT ${docs} EXCLUDE_FROM_ALL)
  endif()
  if(P_MANUAL)
    install(FILES ${TICKPLAY_MANUAL_FILES} DESTINATION share/doc/${name}/doc COMPONENT ${docs}
      EXCLUDE_FROM_ALL)
  endif()
  if(P_ARCHITECTURE)
    set(CPACK_DEBIAN_${GROUP}_PACKAGE_ARCHITECTURE ${P_ARCHITECTURE} PARENT_SCOPE)
  endif()
  foreach(component ${P_COMPONENTS} ${docs})
    string(TOUPPER ${component} COMPONENT)
    set(CPACK_COMPONENT_${COMPONENT}_GROUP ${group} PARENT_SCOPE)
  endforeach()
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${P_COMPONENTS} ${docs} PARENT_SCOPE)
  set(CPACK_DEBIAN_${GROUP}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_DEBIAN_${GROUP}_PACKAGE_SECTION ${P_SECTION} PARENT_SCOPE)
  set(CPACK_DEBIAN_${GROUP}_PACKAGE_DEPENDS "${P_DEPENDS}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${GROUP}_PACKAGE_CONTROL_EXTRA "${P_CONTROL}" PARENT_SCOPE)
  set(CPACK_COMPONENT_${GROUP}_DESCRIPTION "${P_DESCRIPTION}" PARENT_SCOPE)
endfunction()

tickplay_debian_package(tickplay SECTION sound COMPONENTS Unspecified
  DEPENDS "tickplay-data (= ${TICKPLAY_PACKAGE_VERSION})"
  DESCRIPTION "console player for 16-track tracker songs
tickplay plays one 16-track tracker song through the audio device (ALSA) or
renders it to a raw, WAV or FLAC file. Eight melodic tracks play looped
single-cycle waveforms from a waveform bank; eight drum tracks play one-shot
samples synthesized at start-up from small text descriptions. Notes are
resampled with a Lanczos interpolator and mixed into 48 kHz stereo float.
.
tickplay-song prints a song file as text and builds a song file from text.
The package brings the instrument data, a demo song and a tuning song.")

tickplay_debian_package(tickplay-data SECTION sound ARCHITECTURE all COMPONENTS data
  DESCRIPTION "instrument data of the tickplay player and library
The waveform bank (100 single-cycle waveforms) and the effect descriptions
that the drum kit is synthesized from, read by tickplay and by libtickplay
from /usr/share/tickplay/data.")

tickplay_debian_package(libtickplay0 SECTION libs COMPONENTS library
  DEPENDS "tickplay-data (= ${TICKPLAY_PACKAGE_VERSION})"
  CONTROL ${PROJECT_SOURCE_DIR}/packaging/library/symbols
          ${PROJECT_SOURCE_DIR}/packaging/library/triggers
  DESCRIPTION "player library for 16-track tracker songs
libtickplay renders 16-track tracker songs (8 melodic tracks of looped
single-cycle waveforms, 8 drum tracks of synthesized one-shot samples) into
48 kHz stereo float through a small C API: open a song from memory or a file,
set loops, fade, gain, de-click, mute and threads, pull frames until the end,
seek exactly, read per-track meters. Any number of songs may play at once.")

tickplay_debian_package(libtickplay-dev SECTION libdevel COMPONENTS dev
  DEPENDS "libtickplay0 (= ${TICKPLAY_PACKAGE_VERSION})" DOCS ${PROJECT_SOURCE_DIR}/README.md MANUAL
  DESCRIPTION "player library for 16-track tracker songs - development files
libtickplay renders 16-track tracker songs into 48 kHz stereo float through
a small C API.
.
This package holds the header tickplay/tickplay.h, the link library, the
pkg-config file tickplay.pc, the CMake package (find_package(tickplay) gives
tickplay::tickplay) and the manual page libtickplay(3).")

# The GStreamer plugin and the Python module, when they are built (gstreamer/, python/).
if(TARGET gsttickplay)
  # The plugin links libtickplay.so.0 of this build, which dpkg-shlibdeps finds here; the
  # dependency on its package is the DEPENDS below.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
  tickplay_debian_package(gstreamer1.0-tickplay SECTION sound COMPONENTS gstreamer
    DEPENDS "libtickplay0 (= ${TICKPLAY_PACKAGE_VERSION})"
    DESCRIPTION "GStreamer plugin for 16-track tracker songs
The GStreamer 1.0 plugin of tickplay: the decoder element tickplaydec, which
plays a whole song (binary or text form) through libtickplay as 48 kHz stereo
float, with exact seeks, duration queries and tags, and a type finder that
lets decodebin and playbin (and the players built on them) find it by
themselves. The element's properties are the player's render options: loops,
fade, de-click and gain.")
endif()
if(TARGET libtickplay)
  tickplay_debian_package(python3-tickplay SECTION python ARCHITECTURE all COMPONENTS python
    DEPENDS "python3:any, python3-numpy, libtickplay0 (>= ${TICKPLAY_PACKAGE_VERSION})"
    DESCRIPTION "Python module for 16-track tracker songs
The Python 3 module tickplay renders 16-track tracker songs through
libtickplay into numpy arrays of 48 kHz stereo float32: tickplay.render for
a whole song, tickplay.Song to read one in pieces with exact seeks, its
render settings as properties and what tickplay --info prints as a dict.")
endif()

include(CPack)
