# cmake -DINPUT=file -DOUTPUT=file.inc -P EmbedText.cmake
# Writes the text of INPUT as a sequence of adjacent raw string literals (each well
# under compiler limits) that concatenate to the whole text. The output is only replaced
# when its text changes, so configuring again rebuilds nothing.
file(READ "${INPUT}" text)
string(LENGTH "${text}" length)
set(chunk_size 8000)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n")
set(offset 0)
while(offset LESS length)
  string(SUBSTRING "${text}" ${offset} ${chunk_size} chunk)
  file(APPEND "${OUTPUT}.tmp" "R\"velmora_embed(${chunk})velmora_embed\"\n")
  math(EXPR offset "${offset} + ${chunk_size}")
endwhile()
if(length EQUAL 0)
  file(APPEND "${OUTPUT}.tmp" "\"\"\n")
endif()
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
