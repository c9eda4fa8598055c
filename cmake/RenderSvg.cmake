# The application icon's SVG rendered to a square PNG, for the build scripts
# run with cmake -P that make the Windows icon and the installer's pictures:
# by rsvg-convert where it exists, else by ImageMagick (RSVG and MAGICK are
# the tools found here).
find_program(RSVG rsvg-convert)
find_program(MAGICK NAMES magick convert REQUIRED)

function(kestrin_render_svg svg size png)
    if(RSVG)
        execute_process(COMMAND "${RSVG}" -w ${size} -h ${size} -o "${png}" "${svg}" COMMAND_ERROR_IS_FATAL ANY)
    else()
        execute_process(COMMAND "${MAGICK}" -background none -density 384 "${svg}" -resize ${size}x${size}
                                "PNG32:${png}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
endfunction()
