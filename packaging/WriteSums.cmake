# Run at install time, after the kit's files: writes SHA256SUMS at the root of the kit, one line
# per installed file of CPBOOT_KIT_ENTRIES (RELATIVE-PATH|SOURCE, sorted by path) in the format
# of `sha256sum -c`: the digest, two spaces, the path. A file that the build did not make (an
# entry installed OPTIONAL) is left out; every other one was installed or the install failed.
set(Root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(Sums "")
foreach(Entry IN LISTS CPBOOT_KIT_ENTRIES)
  string(REPLACE "|" ";" Fields "${Entry}")
  list(GET Fields 0 Path)
  list(GET Fields 1 Source)
  if(EXISTS "${Source}")
    file(SHA256 "${Root}/${Path}" Digest)
    string(APPEND Sums "${Digest}  ${Path}\n")
  endif()
endforeach()
message(STATUS "Writing: ${Root}/SHA256SUMS")
file(WRITE "${Root}/SHA256SUMS" "${Sums}")
