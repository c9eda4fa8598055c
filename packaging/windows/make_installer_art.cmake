# Makes the installer's artwork from the application icon's SVG source:
#   cmake -DSVG=... -DOUT=... -P make_installer_art.cmake
# OUT/welcome.bmp (164 x 314): the welcome and finish pages' panel, the icon
# on a light blue gradient; OUT/header.bmp (150 x 57): the header's corner, the icon
# on white. NSIS reads 24-bit BMPs only. The icon is rendered by rsvg-convert
# where it exists, else by ImageMagick, which then composes the pictures.
find_program(RSVG rsvg-convert)
find_program(MAGICK NAMES magick convert REQUIRED)
file(MAKE_DIRECTORY "${OUT}")

function(render_icon size png)
    if(RSVG)
        execute_process(COMMAND "${RSVG}" -w ${size} -h ${size} -o "${png}" "${SVG}" COMMAND_ERROR_IS_FATAL ANY)
    else()
        execute_process(COMMAND "${MAGICK}" -background none -density 384 "${SVG}" -resize ${size}x${size}
                                "PNG32:${png}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
endfunction()

render_icon(128 "${OUT}/icon-128.png")
render_icon(48 "${OUT}/icon-48.png")
execute_process(COMMAND "${MAGICK}" -size 164x314 "gradient:#ffffff-#8fcdf2"
                        "${OUT}/icon-128.png" -gravity north -geometry +0+56 -composite
                        -alpha off -type TrueColor "BMP3:${OUT}/welcome.bmp"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${MAGICK}" -size 150x57 xc:white
                        "${OUT}/icon-48.png" -gravity east -geometry +14+0 -composite
                        -alpha off -type TrueColor "BMP3:${OUT}/header.bmp"
                COMMAND_ERROR_IS_FATAL ANY)
