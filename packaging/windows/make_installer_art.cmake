# Makes the installer's artwork from the application icon's SVG source:
#   cmake -DSVG=... -DOUT=... -P make_installer_art.cmake
# OUT/welcome.bmp (164 x 314): the welcome and finish pages' panel, the icon
# on a light blue gradient; OUT/header.bmp (150 x 57): the header's corner, the icon
# on white. NSIS reads 24-bit BMPs only. The icon is rendered by rsvg-convert
# where it exists, else by ImageMagick, which then composes the pictures.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/RenderSvg.cmake")
file(MAKE_DIRECTORY "${OUT}")

kestrin_render_svg("${SVG}" 128 "${OUT}/icon-128.png")
kestrin_render_svg("${SVG}" 48 "${OUT}/icon-48.png")
execute_process(COMMAND "${MAGICK}" -size 164x314 "gradient:#ffffff-#8fcdf2"
                        "${OUT}/icon-128.png" -gravity north -geometry +0+56 -composite
                        -alpha off -type TrueColor "BMP3:${OUT}/welcome.bmp"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${MAGICK}" -size 150x57 xc:white
                        "${OUT}/icon-48.png" -gravity east -geometry +14+0 -composite
                        -alpha off -type TrueColor "BMP3:${OUT}/header.bmp"
                COMMAND_ERROR_IS_FATAL ANY)
