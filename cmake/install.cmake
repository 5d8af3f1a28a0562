# Installation rules: the binary in sbin/, the systemd unit, the launchd property list and the
# manual page corehelper(8). The Debian package is built from debian/.
include(GNUInstallDirs)

option(COREHELPER_INSTALL_SYSTEM_UNITS
       "Install the systemd unit in lib/systemd/system (Linux) or the launchd property list in /Library/LaunchDaemons (macOS) instead of share/corehelper"
       OFF)

# Installed directories are world-readable whatever the umask of whoever installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS corehelper RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})

# The unit, the property list and the page name the installed binary, whose prefix is known only
# when installing (`cmake --install --prefix`, the Debian package's /usr): they are filled in then.
if(APPLE)
  set(corehelper_launchd ON)
else()
  set(corehelper_launchd OFF)
endif()
install(CODE "
  set(corehelper_packaging \"${CMAKE_CURRENT_SOURCE_DIR}/packaging\")
  set(corehelper_stage \"${CMAKE_CURRENT_BINARY_DIR}/packaging\")
  set(corehelper_sbindir \"${CMAKE_INSTALL_SBINDIR}\")
  set(corehelper_datadir \"${CMAKE_INSTALL_DATADIR}\")
  set(corehelper_mandir \"${CMAKE_INSTALL_MANDIR}\")
  set(corehelper_launchd ${corehelper_launchd})
  set(corehelper_version \"${PROJECT_VERSION}\")
  set(corehelper_digest \"${COREHELPER_APPROVED_DIGEST}\")
  if(NOT DEFINED COREHELPER_INSTALL_SYSTEM_UNITS)
    set(COREHELPER_INSTALL_SYSTEM_UNITS ${COREHELPER_INSTALL_SYSTEM_UNITS})
  endif()
  include(\"\${corehelper_packaging}/install_files.cmake\")
")
