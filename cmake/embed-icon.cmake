# Writes OUT, a C++ source holding the icon's PNGs (ICON_DIR/ombrant-SIZE.png for each of
# SIZES) as byte arrays, for the windows of the GTK build:
#   cmake -DICON_DIR=... -DSIZES=16,24,32,48,256 -DOUT=... -P embed-icon.cmake
string(REPLACE "," ";" SIZES "${SIZES}")
set(text "// Made by cmake/embed-icon.cmake from the icon that app/windows/make-icon draws.\n")
string(APPEND text "#include \"ui/product_icon_data.h\"\n\nnamespace ombrant {\nnamespace {\n")
set(entries "")
foreach(size ${SIZES})
  file(READ ${ICON_DIR}/ombrant-${size}.png hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
         bytes "${bytes}")
  string(APPEND text "const unsigned char png_${size}[] = {\n${bytes}};\n")
  string(APPEND entries "    {png_${size}, sizeof png_${size}},\n")
endforeach()
string(APPEND text "const ProductIconPng pngs[] = {\n${entries}};\n} // namespace\n\n")
string(APPEND text "const std::span<const ProductIconPng> PRODUCT_ICON_PNGS(pngs);\n\n")
string(APPEND text "} // namespace ombrant\n")
file(WRITE ${OUT}.part "${text}")
file(RENAME ${OUT}.part ${OUT})
