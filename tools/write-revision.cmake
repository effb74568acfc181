# Writes the header that names the source revision of the build and its time,
# and rewrites it only when that text changes: an unchanged tree then compiles
# and links nothing again, and the same tree gives the same programs.
#   cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<header> -P write-revision.cmake
# GLIMMERBOX_REVISION is "[" the first ten hex digits of the checkout's HEAD "]"
# when SOURCE_DIR is the top of a git work tree, else "[0000000000]" (a tree
# unpacked from an archive). GLIMMERBOX_BUILD_TIME ("YYYY-MM-DD HH:MM:SS",
# UTC) is SOURCE_DATE_EPOCH when that is set, else the time of that commit,
# else "unknown": never the time of the build itself.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<header> -P write-revision.cmake")
endif()

set(revision "0000000000")
set(commit_time "")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  # Only the checkout's own repository counts, not one that holds an unpacked
  # tree somewhere inside it.
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source)
      execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} log -1 --format=%H%n%ct
                      OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND head MATCHES "^([0-9a-f]+)\n([0-9]+)$")
        string(SUBSTRING "${CMAKE_MATCH_1}" 0 10 revision)
        set(commit_time "${CMAKE_MATCH_2}")
      endif()
    endif()
  endif()
endif()

# string(TIMESTAMP) gives the time SOURCE_DATE_EPOCH names when it is set.
set(build_time "unknown")
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" OR NOT commit_time STREQUAL "")
  if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  endif()
  string(TIMESTAMP build_time "%Y-%m-%d %H:%M:%S" UTC)
endif()

set(text "// Written by tools/write-revision.cmake at build time.\n")
string(APPEND text "#define GLIMMERBOX_REVISION \"[${revision}]\"\n")
string(APPEND text "#define GLIMMERBOX_BUILD_TIME \"${build_time}\"\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
