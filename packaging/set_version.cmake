# Writes manual page IN to OUT with VERSION in its version string (the line ".ds Vn ...").
# Usage: cmake -DIN=page -DOUT=page -DVERSION=1.00 -P set_version.cmake
file(READ "${IN}" page)
string(REGEX REPLACE "\n\\.ds Vn [^\n]*\n" "\n.ds Vn ${VERSION}\n" versioned "${page}")
if(versioned STREQUAL page AND NOT page MATCHES "\n\\.ds Vn ${VERSION}\n")
  message(FATAL_ERROR "${IN} has no line \".ds Vn VERSION\"")
endif()
file(WRITE "${OUT}" "${versioned}")
