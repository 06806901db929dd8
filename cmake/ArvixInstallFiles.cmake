# Run by `cmake --install` (included from the install script, so
# CMAKE_INSTALL_PREFIX is the prefix given at install time): writes the
# systemd unit and the desktop entry, which name the folder the programs
# were installed to. ARVIX_INSTALL_PROGRAM_DIR, ARVIX_SYSTEM_ROOT,
# ARVIX_SOURCE_DIR and ARVIX_INSTALL_DESKTOP_ENTRY are set by the caller.
#
# Paths are escaped for where they land, so that a folder named with "%",
# "$" or a space is still the folder the boot and the menu start.
set(ARVIX_PROGRAM_DIR "${CMAKE_INSTALL_PREFIX}/${ARVIX_INSTALL_PROGRAM_DIR}")

# A double-quoted word of a unit file, where "%" starts a specifier. systemd
# refuses to start a program whose path holds a quote, a backslash or a
# control character, so such a folder is refused here rather than at boot.
# ("$" is taken literally in a command's program path and in Environment=,
# the only places these go.)
string(ASCII 1 first_control)
string(ASCII 31 last_control)
string(ASCII 127 delete_control)
function(arvix_systemd_quoted out what value)
  if(value MATCHES "[\"'\\${first_control}-${last_control}${delete_control}]")
    message(FATAL_ERROR "The ${what} \"${value}\" holds a quote, a backslash or a control character: systemd cannot start programs from there; choose another folder.")
  endif()
  string(REPLACE "%" "%%" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
arvix_systemd_quoted(ARVIX_UNIT_SYSTEM_ROOT "system root" "${ARVIX_SYSTEM_ROOT}")
arvix_systemd_quoted(ARVIX_UNIT_PROGRAM_DIR "install folder" "${ARVIX_PROGRAM_DIR}")

set(unit "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/arvix-scm.service")
message(STATUS "Installing: ${unit}")
configure_file("${ARVIX_SOURCE_DIR}/packaging/arvix-scm.service.in" "${unit}" @ONLY)

if(ARVIX_INSTALL_DESKTOP_ENTRY)
  # A quoted argument of a desktop entry's Exec key: '"', '`', '$' and '\'
  # take a backslash; then the string value's own escaping doubles every
  # backslash, and "%" starts a field code.
  set(exec "${ARVIX_PROGRAM_DIR}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "%" "%%" ARVIX_ENTRY_PROGRAM_DIR "${exec}")
  set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/arvix-manager.desktop")
  message(STATUS "Installing: ${entry}")
  configure_file("${ARVIX_SOURCE_DIR}/manager/desktop/arvix-manager.desktop.in" "${entry}" @ONLY)
endif()
