# What `cmake --install` puts where: the layout the Debian packages take their files from
# (debian/*.install split them into marivolte-relay, marivolte-site and marivolte-client).
#   sbin: the server programs (the relay, its watcher, the Java host, haltall, the site's
#         first-run command)
#   bin:  the client, the headless bot, the document renderer (found beside the client), adminpage
#   LIBDIR/marivolte: the hook library the client loads, and the two browser launchers
#   share/marivolte-site/lib: the meeting web site's jar
if(MARIVOLTE_FUZZ)
  return()
endif()

set(MARIVOLTE_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/marivolte)
# Everything installed, as one target: the package build builds only this.
add_custom_target(marivolte_installed)

foreach(t QvnServerWin QvnServerService QvvmsJavaService haltall)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
    add_dependencies(marivolte_installed ${t})
  endif()
endforeach()
foreach(t Marivolte marivolte-bot marivolte-docrenderer adminpage)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    add_dependencies(marivolte_installed ${t})
  endif()
endforeach()
if(TARGET Marivolte)
  # The hook library lives in the private folder; the installed client finds it there.
  set_target_properties(Marivolte PROPERTIES INSTALL_RPATH ${CMAKE_INSTALL_FULL_LIBDIR}/marivolte)
endif()
foreach(t qvwphook MarivolteCtrl npMarivolte)
  if(TARGET ${t})
    install(TARGETS ${t} LIBRARY DESTINATION ${MARIVOLTE_PRIVATE_LIBDIR})
    add_dependencies(marivolte_installed ${t})
  endif()
endforeach()
if(TARGET site_jar)
  install(FILES ${SITE_JAR} DESTINATION ${CMAKE_INSTALL_DATADIR}/marivolte-site/lib)
  add_dependencies(marivolte_installed site_jar)
endif()
if(TARGET marivolte-site-setup)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/marivolte-site-setup DESTINATION ${CMAKE_INSTALL_SBINDIR})
endif()
