# The program folder as the player gets it, and the demo update server's files.
#
# zor_program_folder   <build>/program/: ZorGame, qdgame, the game executable "霁岩",
#                      bin/qd.dat (binary, from the demo operator list), bin/霁岩.mht,
#                      bin/install.bat and temp/. `cmake --install` lays out the same.
# zor_demo_site        <build>/demo-site/: server/ (a copy of assets/demo/server) and
#                      update/ (the manifest announcing the newer version, with the
#                      installer's SHA-256, and the installer download/jiyan-setup-<v>.exe).
#                      Serve `update server` for an update, `server` alone for none.
#
# ZOR_DEMO_GAME_VERSION      the version of the installed demo game (default 1.0.0.6)
# ZOR_DEMO_NEW_GAME_VERSION  the version the demo installer brings (1.0.0.7, as announced
#                            by assets/demo/update)
# ZOR_DEMO_SECRET_KEY        the minisign secret key (without a password) that signs the
#                            demo site's manifests and configurations, so the demo
#                            launcher accepts them; ZOR_DEMO_KEYS=ON makes and sets it
#                            (cmake/ZorUpdateKey.cmake)
if(NOT ZOR_BUILD_GUI)
  return()
endif()

set(ZOR_DEMO_GAME_VERSION "1.0.0.6" CACHE STRING "File version of the demo game executable in the program folder")
set(ZOR_DEMO_NEW_GAME_VERSION "1.0.0.7")

set(demo_src "${PROJECT_SOURCE_DIR}/tools/demo")
set(ZOR_PROGRAM_FOLDER "${CMAKE_BINARY_DIR}/program" CACHE INTERNAL "")
set(ZOR_DEMO_SITE "${CMAKE_BINARY_DIR}/demo-site" CACHE INTERNAL "")

# The game executable: installed, and the newer one the installer carries.
add_executable(zor_demo_game "${demo_src}/game.cpp")
target_compile_definitions(zor_demo_game PRIVATE ZOR_DEMO_GAME_VERSION="${ZOR_DEMO_GAME_VERSION}")
zor_stamp_version(zor_demo_game VERSION ${ZOR_DEMO_GAME_VERSION})
add_executable(zor_demo_game_new "${demo_src}/game.cpp")
target_compile_definitions(zor_demo_game_new PRIVATE ZOR_DEMO_GAME_VERSION="${ZOR_DEMO_NEW_GAME_VERSION}")
zor_stamp_version(zor_demo_game_new VERSION ${ZOR_DEMO_NEW_GAME_VERSION})

# The data file: the demo operator list in the launcher's binary form.
set(data_file "${CMAKE_BINARY_DIR}/program-data/qd.dat")
add_custom_command(
  OUTPUT "${data_file}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/program-data"
  COMMAND zorxml_tool to-binary "${PROJECT_SOURCE_DIR}/assets/demo/operators.xml" "${data_file}"
  DEPENDS zorxml_tool "${PROJECT_SOURCE_DIR}/assets/demo/operators.xml"
  COMMENT "Data file bin/qd.dat from assets/demo/operators.xml"
  VERBATIM)

set(folder "${ZOR_PROGRAM_FOLDER}")
add_custom_target(zor_program_folder ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}/bin" "${folder}/temp"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:ZorGame> "${folder}/ZorGame"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:qdgame> "${folder}/qdgame"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zor_demo_game> "${folder}/霁岩"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${data_file}" "${folder}/bin/qd.dat"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${PROJECT_SOURCE_DIR}/assets/pages/霁岩.mht" "${folder}/bin/霁岩.mht"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${demo_src}/install.bat" "${folder}/bin/install.bat"
  DEPENDS "${data_file}" "${demo_src}/install.bat" "${PROJECT_SOURCE_DIR}/assets/pages/霁岩.mht"
  COMMENT "Program folder ${folder}"
  VERBATIM)
add_dependencies(zor_program_folder ZorGame qdgame zor_demo_game)

# The demo update server's files.
set(installer "${ZOR_DEMO_SITE}/update/download/jiyan-setup-${ZOR_DEMO_NEW_GAME_VERSION}.exe")
set(manifest "${ZOR_DEMO_SITE}/update/xml/update/qd.xml")
add_custom_command(
  OUTPUT "${installer}" "${manifest}"
  COMMAND ${CMAKE_COMMAND} -DHEAD=${demo_src}/installer-head.sh -DGAME=$<TARGET_FILE:zor_demo_game_new>
          -DSTAGE=${CMAKE_BINARY_DIR}/demo-installer -DOUTPUT=${installer}
          -DMANIFEST_IN=${PROJECT_SOURCE_DIR}/assets/demo/update/xml/update/qd.xml -DMANIFEST_OUT=${manifest}
          -P "${demo_src}/MakeInstaller.cmake"
  DEPENDS zor_demo_game_new "${demo_src}/installer-head.sh" "${demo_src}/MakeInstaller.cmake"
          "${PROJECT_SOURCE_DIR}/assets/demo/update/xml/update/qd.xml"
  COMMENT "Demo installer ${installer}"
  VERBATIM)
add_custom_target(zor_demo_site ALL
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${ZOR_DEMO_SITE}/server"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/assets/demo/server" "${ZOR_DEMO_SITE}/server"
  DEPENDS "${installer}" "${manifest}"
  COMMENT "Demo update server files ${ZOR_DEMO_SITE}"
  VERBATIM)
add_dependencies(zor_demo_site zor-demo-server)

# A launcher built with an update key accepts only signed files: sign the demo site's.
set(ZOR_DEMO_SECRET_KEY "" CACHE FILEPATH "minisign secret key (no password) signing the demo site's files")
if(NOT ZOR_UPDATE_KEY STREQUAL "")
  find_program(ZOR_MINISIGN minisign)
  if(ZOR_DEMO_SECRET_KEY STREQUAL "" OR NOT ZOR_MINISIGN)
    message(WARNING "The launcher has an update key but ZOR_DEMO_SECRET_KEY (or minisign) is not set: "
                    "the demo site's files stay unsigned and the demo launcher will refuse them")
  else()
    add_custom_command(TARGET zor_demo_site POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DSITE=${ZOR_DEMO_SITE} -DBASE=${UpdateServerBaseUrl}
              -DSECRET_KEY=${ZOR_DEMO_SECRET_KEY} -DMINISIGN=${ZOR_MINISIGN}
              -P "${demo_src}/SignDemoSite.cmake"
      COMMENT "Signing the demo site's manifests and configurations"
      VERBATIM)
  endif()
endif()

# `cmake --install`: the program folder's layout (ZorGame and qdgame install themselves).
install(PROGRAMS $<TARGET_FILE:zor_demo_game> DESTINATION . RENAME "霁岩")
install(FILES "${data_file}" "${PROJECT_SOURCE_DIR}/assets/pages/霁岩.mht" DESTINATION bin)
install(PROGRAMS "${demo_src}/install.bat" DESTINATION bin)
install(DIRECTORY DESTINATION temp)
