# Makes the Windows application icon (16, 32, 48 and 256 pixels) from the
# SVG source: cmake -DSVG=... -DICO=... -DWORK=... -P make_icon.cmake
# Each size is rendered by rsvg-convert where it exists, else by ImageMagick;
# ImageMagick then packs them (the 256-pixel image as PNG).
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/RenderSvg.cmake")
file(MAKE_DIRECTORY "${WORK}")
set(pngs)
foreach(size 16 32 48 256)
    set(png "${WORK}/kestrin-${size}.png")
    kestrin_render_svg("${SVG}" ${size} "${png}")
    list(APPEND pngs "${png}")
endforeach()
execute_process(COMMAND "${MAGICK}" ${pngs} "${ICO}" COMMAND_ERROR_IS_FATAL ANY)
