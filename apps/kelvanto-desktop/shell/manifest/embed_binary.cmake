# Writes a C++ header with the bytes of one file: -DIN=file -DOUT=header -DNAME=identifier
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.tmp" "#pragma once\n// Generated from ${IN}.\n#include <cstdint>\ninline constexpr std::uint8_t ${NAME}[] = {${bytes}};\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
