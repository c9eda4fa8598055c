# Makes the Windows application icon (16, 32, 48 and 256 pixels) from the
# SVG source: cmake -DSVG=... -DICO=... -DWORK=... -P make_icon.cmake
# Each size is rendered by rsvg-convert where it exists, else by ImageMagick;
# ImageMagick then packs them (the 256-pixel image as PNG).
find_program(RSVG rsvg-convert)
find_program(MAGICK NAMES magick convert REQUIRED)
file(MAKE_DIRECTORY "${WORK}")
set(pngs)
foreach(size 16 32 48 256)
    set(png "${WORK}/kestrin-${size}.png")
    if(RSVG)
        execute_process(COMMAND "${RSVG}" -w ${size} -h ${size} -o "${png}" "${SVG}" COMMAND_ERROR_IS_FATAL ANY)
    else()
        execute_process(COMMAND "${MAGICK}" -background none -density 384 "${SVG}" -resize ${size}x${size}
                                "PNG32:${png}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
    list(APPEND pngs "${png}")
endforeach()
execute_process(COMMAND "${MAGICK}" ${pngs} "${ICO}" COMMAND_ERROR_IS_FATAL ANY)
