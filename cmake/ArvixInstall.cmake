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

# The unit and the desktop entry name the folder the programs were installed
# to, also when the prefix is given only at install time
# (cmake --install --prefix).
if(TARGET arvix-manager)
  set(install_desktop_entry ON)
else()
  set(install_desktop_entry OFF)
endif()
install(CODE "
  set(ARVIX_INSTALL_PROGRAM_DIR [==[${ARVIX_INSTALL_PROGRAM_DIR}]==])
  set(ARVIX_SYSTEM_ROOT [==[${ARVIX_SYSTEM_ROOT}]==])
  set(ARVIX_SOURCE_DIR [==[${CMAKE_SOURCE_DIR}]==])
  set(ARVIX_INSTALL_DESKTOP_ENTRY ${install_desktop_entry})
")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/ArvixInstallFiles.cmake)
