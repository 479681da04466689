# The Debian package, made by CPack from the install rules (cmake/install.cmake), so that it
# holds exactly what `cmake --install` installs, under /usr, plus the changelog Debian asks
# every package for. scripts/package builds it; by hand: cpack -G DEB in a build folder.
set(TICKPLAY_MAINTAINER "tickplay developers <tickplay@users.noreply.example>")
set(TICKPLAY_PACKAGE_VERSION ${PROJECT_VERSION})

# The changelog, only in the package: a component that a plain `cmake --install` leaves out.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(TICKPLAY_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${TICKPLAY_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.tmp
  COMMAND ${GZIP_PROGRAM} -9 -n -f ${CMAKE_BINARY_DIR}/packaging/changelog.tmp
  COMMAND ${CMAKE_COMMAND} -E rename ${CMAKE_BINARY_DIR}/packaging/changelog.tmp.gz ${TICKPLAY_CHANGELOG}
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(tickplay_changelog ALL DEPENDS ${TICKPLAY_CHANGELOG})
install(FILES ${TICKPLAY_CHANGELOG} DESTINATION share/doc/tickplay COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tickplay)
set(CPACK_PACKAGE_VERSION ${TICKPLAY_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME tickplay)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tickplay_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TICKPLAY_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the binaries, by dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "console player for 16-track tracker songs
tickplay plays one 16-track tracker song through the audio device (ALSA) or
renders it to a raw, WAV or FLAC file. Eight melodic tracks play looped
single-cycle waveforms from a waveform bank; eight drum tracks play one-shot
samples synthesized at start-up from small text descriptions. Notes are
resampled with a Lanczos interpolator and mixed into 48 kHz stereo float.
.
tickplay-song prints a song file as text and builds a song file from text.
The package brings the instrument data, a demo song and a tuning song.")
include(CPack)
