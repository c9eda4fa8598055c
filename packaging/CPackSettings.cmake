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
    # Kestrin-1.0.0.4-win64.exe: per machine into Program Files, a Start-menu
    # shortcut, an uninstaller and an entry in "Apps & features". NSIS makes
    # 32-bit installers unless told otherwise; a 64-bit one runs where only
    # 64-bit programs do (Wine as Debian builds it, for one).
    set(CPACK_GENERATOR "NSIS64;ZIP")
    set(CPACK_PACKAGE_FILE_NAME "Kestrin-${PROJECT_VERSION}-win64")
    set(CPACK_NSIS_DEFINES "Target amd64-unicode")
    set(CPACK_NSIS_PACKAGE_NAME "Kestrin")
    set(CPACK_NSIS_DISPLAY_NAME "Kestrin")
    set(CPACK_NSIS_MUI_ICON "${KESTRIN_WINDOWS_ICON}")
    set(CPACK_NSIS_MUI_UNIICON "${KESTRIN_WINDOWS_ICON}")
    set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\kestrin.exe")
    set(CPACK_NSIS_URL_INFO_ABOUT "${PROJECT_HOMEPAGE_URL}")
    set(CPACK_NSIS_CONTACT "kestrin@lumetrica.invalid")
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY "bin")
    set(CPACK_PACKAGE_EXECUTABLES "kestrin" "Kestrin")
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
