# Checks that the sources of one stage of the engine include only headers of the stages they may
# use: their own and those below them. Run as a script:
#   cmake -DFOLDER=<stage folder> -DSTAGE=<name> -DALLOWED=<stage;stage;...> [-DSTAMP=<file>]
#         -P VantleStageIncludes.cmake
# Every engine header is included by its path from the source root, "core/<stage>/<file>", so
# the folder named in an include line is the stage it reaches into.
cmake_policy(VERSION 3.25)

file(GLOB sources "${FOLDER}/*.cpp" "${FOLDER}/*.hpp")
set(wrong "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]core/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"<]*[\"<](core/[^\">]*)[\">].*$" "\\1" header "${line}")
    string(REGEX MATCH "^core/([a-z_]+)/[^/]+$" in_stage "${header}")
    if(in_stage)
      list(FIND ALLOWED "${CMAKE_MATCH_1}" allowed)
    else()
      set(allowed -1)
    endif()
    if(allowed EQUAL -1)
      file(RELATIVE_PATH name "${FOLDER}/.." "${source}")
      string(APPEND wrong "\n  core/${name} includes ${header}")
    endif()
  endforeach()
endforeach()
if(wrong)
  string(REPLACE ";" ", " allowed_text "${ALLOWED}")
  message(FATAL_ERROR "core/${STAGE} may include only the stages ${allowed_text}:${wrong}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
