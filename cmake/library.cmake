# libtickplay.so.0: the engine's objects under the C API of include/tickplay/tickplay.h. Only
# the tickplay_ functions are exported (hidden visibility, and a version script that keeps
# even the C++ library's template instances local), the soname is libtickplay.so.0, and the
# file is libtickplay.so.0.MINOR.PATCH of the package version.
set(TICKPLAY_SOVERSION 0)
file(GLOB TICKPLAY_API_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/api/*.cpp)
add_library(libtickplay SHARED ${TICKPLAY_API_SOURCES} $<TARGET_OBJECTS:tickplay_engine>)
set_target_properties(libtickplay PROPERTIES
  OUTPUT_NAME tickplay
  SOVERSION ${TICKPLAY_SOVERSION}
  VERSION ${TICKPLAY_SOVERSION}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/api/exports.map)
target_include_directories(libtickplay
  PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(libtickplay PRIVATE tickplay_flags Threads::Threads)
target_compile_definitions(libtickplay PRIVATE TICKPLAY_VERSION="${PROJECT_VERSION}")
target_link_options(libtickplay PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/src/api/exports.map)
# Every symbol resolved inside the library or its own dependencies; not with the sanitizers,
# whose run-time clang links into the programs only.
if(NOT TICKPLAY_FUZZ AND NOT TICKPLAY_SANITIZE)
  target_link_options(libtickplay PRIVATE -Wl,--no-undefined)
endif()
add_dependencies(libtickplay tickplay_version)

# The library's folder: Debian's multiarch one (lib/x86_64-linux-gnu) where the compiler
# names one, else lib.
set(TICKPLAY_LIBDIR lib)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TICKPLAY_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
# The way from a folder under TICKPLAY_LIBDIR back to the prefix ("../../.." for
# lib/x86_64-linux-gnu/pkgconfig), for files that find the prefix from where they lie.
file(RELATIVE_PATH TICKPLAY_PREFIX_FROM_PKGCONFIG /prefix/${TICKPLAY_LIBDIR}/pkgconfig /prefix)
file(RELATIVE_PATH TICKPLAY_PREFIX_FROM_CMAKE /prefix/${TICKPLAY_LIBDIR}/cmake/tickplay /prefix)
# The library finds the installed data from its own folder: LIBDIR/../../share/tickplay/data.
file(RELATIVE_PATH TICKPLAY_PREFIX_FROM_LIBDIR /prefix/${TICKPLAY_LIBDIR} /prefix)
target_compile_definitions(libtickplay PRIVATE TICKPLAY_PREFIX_FROM_LIBDIR="${TICKPLAY_PREFIX_FROM_LIBDIR}")

# What a C program compiles against: the header, then pkg-config and CMake files that find
# the header and the library from where they are installed (so a moved prefix, or a package
# unpacked under another root, still works).
install(TARGETS libtickplay LIBRARY DESTINATION ${TICKPLAY_LIBDIR} NAMELINK_SKIP COMPONENT library)
install(TARGETS libtickplay LIBRARY DESTINATION ${TICKPLAY_LIBDIR} NAMELINK_ONLY COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/tickplay/tickplay.h DESTINATION include/tickplay
  COMPONENT dev)
configure_file(${PROJECT_SOURCE_DIR}/packaging/library/tickplay.pc.in
  ${CMAKE_BINARY_DIR}/packaging/tickplay.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/tickplay.pc DESTINATION ${TICKPLAY_LIBDIR}/pkgconfig COMPONENT dev)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/tickplayConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
configure_file(${PROJECT_SOURCE_DIR}/packaging/library/tickplayConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/tickplayConfig.cmake @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/tickplayConfig.cmake
  ${CMAKE_BINARY_DIR}/packaging/tickplayConfigVersion.cmake
  DESTINATION ${TICKPLAY_LIBDIR}/cmake/tickplay COMPONENT dev)
