# vantle_png_size(FILE WIDTH_VAR HEIGHT_VAR): the pixel size of a PNG picture,
# read from its header, so that the icon goes into the theme folder of its
# own size.
function(vantle_png_size file width_var height_var)
  file(READ "${file}" header LIMIT 24 HEX)
  # Signature, then the IHDR chunk: length, type, width, height (big-endian).
  string(SUBSTRING "${header}" 0 16 signature)
  string(SUBSTRING "${header}" 24 8 chunk)
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT chunk STREQUAL "49484452")
    message(FATAL_ERROR "${file} is not a PNG picture")
  endif()
  string(SUBSTRING "${header}" 32 8 width)
  string(SUBSTRING "${header}" 40 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  set(${width_var} ${width} PARENT_SCOPE)
  set(${height_var} ${height} PARENT_SCOPE)
endfunction()
