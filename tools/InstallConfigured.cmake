# Runs at install time: writes the files that name the installation's own
# paths for the prefix being installed to. For the prefix /usr (the Debian
# package) configuration goes to /etc, the unit to lib/systemd/system and the
# logrotate file to /etc/logrotate.d; elsewhere they stay under the prefix
# (the unit and logrotate file as examples in share/crackhost).
set(_prefix "${CMAKE_INSTALL_PREFIX}")
if(_prefix STREQUAL "/usr")
  set(CRACK_ETC "/etc")
else()
  set(CRACK_ETC "${_prefix}/${CRACK_SYSCONFDIR}")
endif()
set(CRACK_BIN "${_prefix}/${CRACK_BINDIR}")
set(CRACK_SHARE "${_prefix}/${CRACK_DATADIR}")
# The unit is written in a folder of this installation's own (one per
# DESTDIR), so that packages made at the same time from one build tree do
# not write the same file.
string(MD5 _install_tag "$ENV{DESTDIR}")
set(_configured "${CRACK_TOOLS_BINARY_DIR}/installed/${_install_tag}")
configure_file("${CRACK_TOOLS_SOURCE_DIR}/crackhost.service.in" "${_configured}/crackhost.service"
  @ONLY)
file(INSTALL "${_configured}/crackhost.service" DESTINATION "${CRACK_SHARE}/crackhost")
if(_prefix STREQUAL "/usr")
  file(INSTALL "${_configured}/crackhost.service" DESTINATION "${_prefix}/lib/systemd/system")
  file(INSTALL "${CRACK_TOOLS_SOURCE_DIR}/crackhost.logrotate"
    DESTINATION "/etc/logrotate.d" RENAME crackhost)
endif()
# Only when there is none yet: an operator's edits survive a new
# installation. (file(INSTALL) puts DESTDIR in front by itself.)
if(NOT EXISTS "$ENV{DESTDIR}${CRACK_ETC}/crackhost/switches")
  file(INSTALL "${CRACK_TOOLS_SOURCE_DIR}/switches.example"
    DESTINATION "${CRACK_ETC}/crackhost" RENAME switches)
endif()
if(NOT EXISTS "$ENV{DESTDIR}${CRACK_ETC}/crackhost/crackhost.conf")
  file(INSTALL "${CRACK_TOOLS_SOURCE_DIR}/crackhost.conf" DESTINATION "${CRACK_ETC}/crackhost")
endif()
file(REMOVE_RECURSE "${_configured}")
