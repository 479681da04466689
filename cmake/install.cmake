# What `cmake --install BUILD [--prefix P]` puts under the prefix, and nothing more (no tests,
# benchmarks, fuzzers or the waveform generator):
#   bin/tickplay, bin/tickplay-song
#   share/tickplay/data/      the waveform bank and the drum kit
#   share/tickplay/songs/     the bundled songs and the texts they are built from
#   share/man/man1/           tickplay.1.gz, tickplay-song.1.gz
# and, from cmake/library.cmake, the C library:
#   lib/libtickplay.so.0*, lib/libtickplay.so, include/tickplay/tickplay.h,
#   lib/pkgconfig/tickplay.pc, lib/cmake/tickplay/, share/man/man3/libtickplay.3.gz
#   share/doc/tickplay/       README.md and copyright (the license), and doc/ beside them:
#                             the manual (manual.md, demo-roll.png), where the README's links go
#   share/bash-completion/completions/   tickplay, tickplay-song
#   share/mime/packages/tickplay.xml, share/applications/tickplay.desktop
# and, from gstreamer/ and python/, the GStreamer plugin and the Python module:
#   lib/gstreamer-1.0/libgsttickplay.so, lib/python3/dist-packages/tickplay/
# The program finds its data as ../share/tickplay/data from bin/ (src/app/data_folder.h), so
# these folders are fixed rather than taken from GNUInstallDirs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS tickplay tickplay-song RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/data/wavetable.dat DESTINATION share/tickplay/data COMPONENT data)
file(GLOB TICKPLAY_EFFECT_FILES ${PROJECT_SOURCE_DIR}/data/fx*.pxt)
install(FILES ${TICKPLAY_EFFECT_FILES} DESTINATION share/tickplay/data COMPONENT data)
file(GLOB TICKPLAY_SONG_FILES ${PROJECT_SOURCE_DIR}/songs/*.song ${PROJECT_SOURCE_DIR}/songs/*.txt)
install(FILES ${TICKPLAY_SONG_FILES} DESTINATION share/tickplay/songs)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION share/doc/tickplay)
set(TICKPLAY_MANUAL_FILES ${PROJECT_SOURCE_DIR}/doc/manual.md ${PROJECT_SOURCE_DIR}/doc/demo-roll.png)
install(FILES ${TICKPLAY_MANUAL_FILES} DESTINATION share/doc/tickplay/doc)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/tickplay
  ${PROJECT_SOURCE_DIR}/packaging/bash-completion/tickplay-song
  DESTINATION share/bash-completion/completions)

# The manual pages, compressed as Debian keeps them (-n: no name or time stamp inside, so the
# same page always gives the same bytes).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(TICKPLAY_MAN_PAGES)
set(TICKPLAY_LIBRARY_MAN_PAGES)
foreach(page tickplay.1 tickplay-song.1 libtickplay.3)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/${page} ${CMAKE_BINARY_DIR}/man/${page}
    COMMAND ${GZIP_PROGRAM} -9 -n -f ${CMAKE_BINARY_DIR}/man/${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page} VERBATIM)
  if(page MATCHES "\\.3$")
    list(APPEND TICKPLAY_LIBRARY_MAN_PAGES ${compressed})
  else()
    list(APPEND TICKPLAY_MAN_PAGES ${compressed})
  endif()
endforeach()
add_custom_target(tickplay_man_pages ALL DEPENDS ${TICKPLAY_MAN_PAGES} ${TICKPLAY_LIBRARY_MAN_PAGES})
install(FILES ${TICKPLAY_MAN_PAGES} DESTINATION share/man/man1)
install(FILES ${TICKPLAY_LIBRARY_MAN_PAGES} DESTINATION share/man/man3 COMPONENT dev)

# The desktop's file type of songs (share/mime/packages/tickplay.xml) and the entry that opens
# one in the terminal player (share/applications/tickplay.desktop).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/desktop/tickplay.xml DESTINATION share/mime/packages)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/desktop/tickplay.desktop
  DESTINATION share/applications)
