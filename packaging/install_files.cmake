# Run when installing: fills the installed paths into the systemd unit, the launchd property list
# and the manual page, and installs them with the newsyslog entry for the launchd log. The install
# rules set the corehelper_* variables.

function(corehelper_under_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

corehelper_under_prefix(SBINDIR "${corehelper_sbindir}")
corehelper_under_prefix(unit_dir "${corehelper_datadir}/corehelper")
corehelper_under_prefix(plist_dir "${corehelper_datadir}/corehelper")
corehelper_under_prefix(newsyslog_dir "${corehelper_datadir}/corehelper")
set(newsyslog_name corehelper.newsyslog.conf)
corehelper_under_prefix(man_dir "${corehelper_mandir}/man8")
if(COREHELPER_INSTALL_SYSTEM_UNITS)
  if(corehelper_launchd)
    set(plist_dir /Library/LaunchDaemons)
    set(newsyslog_dir /etc/newsyslog.d)
    set(newsyslog_name corehelper.conf)
  else()
    # Under the prefix: systemd reads /usr/lib/systemd/system and /usr/local/lib/systemd/system.
    corehelper_under_prefix(unit_dir lib/systemd/system)
  endif()
endif()
set(UNIT_PATH "${unit_dir}/corehelper.service")
set(PLIST_PATH "${plist_dir}/corehelper.plist")
set(NEWSYSLOG_PATH "${newsyslog_dir}/${newsyslog_name}")
set(MAN_PATH "${man_dir}/corehelper.8")
set(VERSION "${corehelper_version}")
set(DIGEST "${corehelper_digest}")

# Fills the values into a template and installs the result as destination/name. The property
# list gets them XML-escaped (a prefix with & or < would break it); the others get them raw.
function(corehelper_fill template destination name format)
  # configure_file would leave a misspelt name empty without a word.
  file(READ "${corehelper_packaging}/${template}" text)
  string(REGEX MATCHALL "@[A-Z_]+@" names "${text}")
  list(REMOVE_DUPLICATES names)  # each value escaped once
  foreach(placeholder IN LISTS names)
    string(REPLACE "@" "" variable "${placeholder}")
    if(NOT DEFINED "${variable}")
      message(FATAL_ERROR "${template}: nothing to fill in for ${placeholder}")
    endif()
    if(format STREQUAL "xml")
      string(REPLACE "&" "&amp;" value "${${variable}}")
      string(REPLACE "<" "&lt;" value "${value}")
      string(REPLACE ">" "&gt;" value "${value}")
      set(${variable} "${value}")  # in this function's scope only
    endif()
  endforeach()
  configure_file("${corehelper_packaging}/${template}" "${stage}/${name}" @ONLY)
  # file(INSTALL) adds DESTDIR and records the file in the install manifest.
  file(INSTALL "${stage}/${name}" DESTINATION "${destination}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # file(INSTALL) records the file in this scope's list; the manifest is written from the top.
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# A staging directory of this run's own: installs into several DESTDIRs may run at once.
string(RANDOM LENGTH 16 run)
set(stage "${corehelper_stage}/${run}")
corehelper_fill(corehelper.service.in "${unit_dir}" corehelper.service raw)
corehelper_fill(corehelper.plist.in "${plist_dir}" corehelper.plist xml)
corehelper_fill(corehelper.newsyslog.conf "${newsyslog_dir}" "${newsyslog_name}" raw)
corehelper_fill(corehelper.8.in "${man_dir}" corehelper.8 raw)
file(REMOVE_RECURSE "${stage}")

# A staging tree (DESTDIR, the Debian package's) gets world-readable directories whatever the umask of whoever
# builds it: a package carries their modes onto the machines it is installed on.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  set(staged_directories "")
  foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)  # final paths, without DESTDIR
    get_filename_component(directory "${installed}" DIRECTORY)
    while(NOT directory STREQUAL "/" AND NOT directory STREQUAL "")
      list(APPEND staged_directories "$ENV{DESTDIR}${directory}")
      get_filename_component(directory "${directory}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES staged_directories)
  file(CHMOD ${staged_directories} DIRECTORY_PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
