# Writes the version header OUT (run at every build, rewritten only when it changes):
# TICKPLAY_GIT_DESCRIBE is `git describe --always --dirty` of SOURCE when SOURCE is the top of
# a git checkout, else empty (a source tarball, a packaging copy).
#   cmake -DSOURCE=DIR -DOUT=FILE [-DGIT=git] -P version.cmake
if(NOT GIT)
  set(GIT git)
endif()
set(describe "")
execute_process(COMMAND ${GIT} -C ${SOURCE} rev-parse --show-toplevel
  OUTPUT_VARIABLE top RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT failed)
  file(REAL_PATH "${SOURCE}" source_real)
  file(REAL_PATH "${top}" top_real)
  if(source_real STREQUAL top_real)
    execute_process(COMMAND ${GIT} -C ${SOURCE} describe --always --dirty
      OUTPUT_VARIABLE describe RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(failed)
      set(describe "")
    endif()
  endif()
endif()
set(content "// Made by cmake/version.cmake at build time.\n#define TICKPLAY_GIT_DESCRIBE \"${describe}\"\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
