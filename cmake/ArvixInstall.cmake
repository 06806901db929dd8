# What `cmake --install` puts on a Linux machine. Every program of the
# system goes into one folder (the manager finds the service next to
# itself, the service its processing library, the driver package its
# host), and a systemd unit runs the service control manager stand-in at
# boot, which starts the automatically started service.
#
#   <prefix>/lib/arvix/           arvix-service, arvix-manager, arvix-scm,
#                                 arvix-vad, arvix-reg, norvex.arvix.so,
#                                 VirtualAudioArvix.inf
#   <prefix>/lib/systemd/system/arvix-scm.service
#   <prefix>/share/applications/arvix-manager.desktop   (the manager in the
#                                 desktop's application menu)
set(ARVIX_INSTALL_PROGRAM_DIR lib/arvix CACHE STRING "Folder below the prefix for every program of the system")
set(ARVIX_SYSTEM_ROOT /var/lib/arvix CACHE STRING "System root the installed unit runs the system in")

set(ARVIX_INSTALLED_PROGRAMS arvix-service arvix-manager arvix-scm arvix-vad arvix-reg)
foreach(program IN LISTS ARVIX_INSTALLED_PROGRAMS)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${ARVIX_INSTALL_PROGRAM_DIR})
  endif()
endforeach()
install(TARGETS norvex_arvix LIBRARY DESTINATION ${ARVIX_INSTALL_PROGRAM_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/standins/vad/VirtualAudioArvix.inf DESTINATION ${ARVIX_INSTALL_PROGRAM_DIR})

# The unit names the folder the programs were installed to, also when the
# prefix is given only at install time (cmake --install --prefix).
install(CODE "
  set(ARVIX_PROGRAM_DIR \"\${CMAKE_INSTALL_PREFIX}/${ARVIX_INSTALL_PROGRAM_DIR}\")
  set(ARVIX_SYSTEM_ROOT \"${ARVIX_SYSTEM_ROOT}\")
  set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/arvix-scm.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/arvix-scm.service.in\" \"\${unit}\" @ONLY)
")

# The manager's desktop entry names the installed program's path, known only
# at install time, like the unit.
if(TARGET arvix-manager)
  install(CODE "
    set(ARVIX_PROGRAM_DIR \"\${CMAKE_INSTALL_PREFIX}/${ARVIX_INSTALL_PROGRAM_DIR}\")
    set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/arvix-manager.desktop\")
    message(STATUS \"Installing: \${entry}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/manager/desktop/arvix-manager.desktop.in\" \"\${entry}\" @ONLY)
  ")
endif()
