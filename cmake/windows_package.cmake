# The Windows installer and zip, made by CPack from these install rules: `cpack -G NSIS` gives
# tickplay-VERSION-win64.exe (Debian's nsis brings makensis), `cpack -G ZIP` gives
# tickplay-VERSION-win64.zip. Both hold one folder:
#   tickplay.exe, tickplay-song.exe   linked statically: no DLL beside them
#   data/                             the waveform bank and the drum kit (found beside the program)
#   songs/                            the bundled songs and the texts they are built from
#   README.txt, MANUAL.txt, LICENSE.txt
# The installer goes to Program Files\tickplay by default, offers to add that folder to the
# PATH (of the user or of everybody; not by default, nor in a silent install), writes an
# uninstaller and registers it in "Apps and features".
install(TARGETS tickplay tickplay-song RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/data/wavetable.dat DESTINATION data)
file(GLOB TICKPLAY_EFFECT_FILES ${PROJECT_SOURCE_DIR}/data/fx*.pxt)
install(FILES ${TICKPLAY_EFFECT_FILES} DESTINATION data)
file(GLOB TICKPLAY_SONG_FILES ${PROJECT_SOURCE_DIR}/songs/*.song ${PROJECT_SOURCE_DIR}/songs/*.txt)
install(FILES ${TICKPLAY_SONG_FILES} DESTINATION songs)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . RENAME README.txt)
install(FILES ${PROJECT_SOURCE_DIR}/doc/manual.md DESTINATION . RENAME MANUAL.txt)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR "NSIS;ZIP")
set(CPACK_PACKAGE_NAME tickplay)
set(CPACK_PACKAGE_VENDOR "tickplay developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Console player for 16-track tracker songs")
set(CPACK_PACKAGE_FILE_NAME tickplay-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY tickplay)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY tickplay)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/packaging/copyright)
set(CPACK_STRIP_FILES ON)

# A 64-bit installer (the amd64 stubs of makensis): it runs where the programs run, with
# the 64-bit Program Files and registry, and under a Wine that has no 32-bit part.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME tickplay)
set(CPACK_NSIS_DISPLAY_NAME "tickplay ${PROJECT_VERSION}")
set(CPACK_NSIS_MODIFY_PATH ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_INSTALLED_ICON_NAME tickplay.exe)
set(CPACK_NSIS_CONTACT "tickplay@users.noreply.example")
include(CPack)
