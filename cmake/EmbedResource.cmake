# cmake -DINPUT=file.png -DOUTPUT=file.cpp -DNAME=symbol -P EmbedResource.cmake
# Writes the bytes of INPUT as `extern const unsigned char NAME[]` and
# `extern const unsigned long NAME_size` into OUTPUT, so the program carries
# its images and runs from anywhere.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}; do not edit.\n"
  "extern const unsigned char ${NAME}[] = {\n    ${bytes}\n};\n"
  "extern const unsigned long ${NAME}_size = ${size};\n")
