# Packages of Kestrin ("cpack", or the "package" target): on Linux a Debian
# package; in the Windows build a 64-bit installer and a portable zip.
include(${CMAKE_CURRENT_LIST_DIR}/metadata.cmake)

set(CPACK_PACKAGE_NAME "Kestrin")
set(CPACK_PACKAGE_VENDOR "lumetrica")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Keeps one private text document encrypted under a master password")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestrin keeps one private text document, such as a list of accounts, \
passwords and notes, encrypted on disk under a master password. It offers \
saving, find-next, zoom, and encrypted backup copies with restore.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Kestrin")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    # Kestrin-1.0.0.4-win64.exe: a 64-bit installer (NSIS makes 32-bit ones
    # unless told otherwise; a 64-bit one runs where only 64-bit programs do,
    # Wine as Debian builds it, for one), per machine into Program Files or
    # per user into %LOCALAPPDATA%\Programs, with a Start-menu shortcut, an
    # uninstaller and an entry in "Apps & features"; and a portable zip. The
    # installer is made from a template of our own (windows/NSIS.template.in).
    set(CPACK_GENERATOR "NSIS64;ZIP")
    set(CPACK_PACKAGE_FILE_NAME "Kestrin-${PROJECT_VERSION}-win64")
    set(CPACK_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/windows")
    set(CPACK_NSIS_DISPLAY_NAME "Kestrin")
    set(CPACK_NSIS_MUI_ICON "${KESTRIN_WINDOWS_ICON}")
    set(CPACK_NSIS_MUI_UNIICON "${KESTRIN_WINDOWS_ICON}")
    # kestrin.exe is stripped when it is linked (app/CMakeLists.txt): a strip
    # at packaging time would stamp each package's copy with its own time.
    set(CPACK_STRIP_FILES OFF)

    # The pictures of the installer's pages, made from the icon's SVG source.
    set(CPACK_KESTRIN_INSTALLER_ART "${CMAKE_BINARY_DIR}/packaging/windows")
    set(_art_script "${CMAKE_CURRENT_LIST_DIR}/windows/make_installer_art.cmake")
    set(_svg "${PROJECT_SOURCE_DIR}/resources/icons/kestrin.svg")
    add_custom_command(
        OUTPUT ${CPACK_KESTRIN_INSTALLER_ART}/welcome.bmp ${CPACK_KESTRIN_INSTALLER_ART}/header.bmp
        COMMAND ${CMAKE_COMMAND} -DSVG=${_svg} -DOUT=${CPACK_KESTRIN_INSTALLER_ART} -P ${_art_script}
        DEPENDS ${_svg} ${_art_script} ${PROJECT_SOURCE_DIR}/cmake/RenderSvg.cmake
        VERBATIM)
    add_custom_target(kestrin_installer_art ALL
        DEPENDS ${CPACK_KESTRIN_INSTALLER_ART}/welcome.bmp ${CPACK_KESTRIN_INSTALLER_ART}/header.bmp)
    # The installer never touches the user's data folder, and neither does
    # the uninstaller: the document outlives the program.
    include(CPack)
    return()
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_PACKAGE_NAME "kestrin")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "lumetrica <kestrin@lumetrica.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The run-time libraries (Qt, the C++ library) are found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A source package holds the sources only, never build folders or history.
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "\\\\.swp$" "/__pycache__/")

include(CPack)
