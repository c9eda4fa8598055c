# Debian package of Kestrin (cpack -G DEB, or the "package" target).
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
