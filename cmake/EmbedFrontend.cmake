# Writes a C++ table of the files in the built front-end folder, for the desktop application to
# serve from memory. Run at build time:
#   cmake -DDIST=<frontend/dist> -DOUTPUT=<file.cpp> -P EmbedFrontend.cmake
# The output is rewritten only when its text changes, so an unchanged front-end rebuilds nothing.
# Without a built front-end the table holds one page that says how to build it.
cmake_minimum_required(VERSION 3.25)

set(files "")
if(IS_DIRECTORY "${DIST}" AND EXISTS "${DIST}/index.html")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
  list(SORT files)
endif()

# Nothing to do when the same files, with the same sizes and times, made the table last time.
set(signature "${DIST}")
foreach(file IN LISTS files)
  file(SIZE "${DIST}/${file}" size)
  file(TIMESTAMP "${DIST}/${file}" time "%s")
  string(APPEND signature ";${file}:${size}:${time}")
endforeach()
if(EXISTS "${OUTPUT}" AND EXISTS "${OUTPUT}.signature")
  file(READ "${OUTPUT}.signature" previous)
  if(previous STREQUAL signature)
    return()
  endif()
endif()

set(arrays "")
set(entries "")
set(count 0)
if(files)
  foreach(file IN LISTS files)
    file(READ "${DIST}/${file}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
    string(APPEND arrays "alignas(16) const unsigned char kFile${count}[${size} + 1] = {\n${bytes}0};\n")
    string(APPEND entries "    {\"/${file}\", {reinterpret_cast<const char*>(kFile${count}), ${size}}},\n")
    math(EXPR count "${count} + 1")
  endforeach()
else()
  set(page [=[<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>Vantle</title></head><body style="background:#101211;color:#e6e6e6;font-family:sans-serif;padding:2em"><h1>Vantle</h1><p>The front-end is not built. Run <code>bash scripts/frontend.sh build</code>, then build <code>vantle</code> again.</p></body></html>]=])
  string(LENGTH "${page}" size)
  string(APPEND arrays "const char kFile0[] = R\"page(${page})page\";\n")
  string(APPEND entries "    {\"/index.html\", {kFile0, ${size}}},\n")
endif()

set(text "// Generated from the built front-end by cmake/EmbedFrontend.cmake; do not edit.
#include \"shell/frontend_assets.hpp\"

#include <array>

namespace vantle::shell {
namespace {

${arrays}
const EmbeddedFile kFiles[] = {
${entries}};

}  // namespace

std::span<const EmbeddedFile> embedded_frontend() { return kFiles; }

}  // namespace vantle::shell
")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
file(WRITE "${OUTPUT}.signature" "${signature}")
