# Debian package settings for `cpack -G DEB` (make package builds one with the system unit).
set(CPACK_PACKAGE_NAME corehelper)
set(CPACK_PACKAGE_VENDOR "corehelper developers")
set(CPACK_PACKAGE_CONTACT "corehelper developers <corehelper@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launches and supervises the approved core for local clients")
set(CPACK_PACKAGE_DESCRIPTION
    "A small privileged service that launches one approved executable for a client on the same
machine and lets that client control it over HTTP on 127.0.0.1:47890.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(NOT APPLE)
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library packages come from what the binary links (dpkg-shlibdeps); the maintainer scripts
# use deb-systemd-helper and deb-systemd-invoke.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS init-system-helpers)
# Enable, start and restart the service, stop it before its binary goes, forget it on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/deb/postinst ${CMAKE_CURRENT_LIST_DIR}/deb/prerm
    ${CMAKE_CURRENT_LIST_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
