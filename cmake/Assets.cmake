# The start page is stored Brotli-compressed and the window icon as raw RGBA
# bytes; both become byte arrays in the program's read-only data.

find_program(BROTLI_EXECUTABLE brotli REQUIRED)
find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert REQUIRED)

set(VANTAGLIDE_ASSET_DIR ${CMAKE_SOURCE_DIR}/assets)
set(VANTAGLIDE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# vantaglide_embed(<out-var> SYMBOL <name> INPUT <file> [DEPENDS <target>...])
function(vantaglide_embed out_var)
  cmake_parse_arguments(ARG "" "SYMBOL;INPUT" "DEPENDS" ${ARGN})
  set(output ${VANTAGLIDE_GENERATED_DIR}/${ARG_SYMBOL}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_INPUT} -DOUTPUT=${output}
            -DSYMBOL=${ARG_SYMBOL} -P ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
    DEPENDS ${ARG_INPUT} ${ARG_DEPENDS} ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
    COMMENT "Embedding ${ARG_SYMBOL}")
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
