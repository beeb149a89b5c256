# The key that signs the update server's files, decided once for the whole build.
#
# A launcher accepts its update manifest and the operator configurations only with a
# valid minisign signature by the key built into it, and runs an installer only when the
# signed manifest gives its digest. So a build of the launcher needs a key:
#
#   -DUpdatePublicKey=RW...          the operator's public key (the second line of the
#                                    .pub file `minisign -G` made)
#   -DZOR_DEMO_KEYS=ON               demo and test builds: a key pair of the build's own,
#                                    made in <build>/demo-keys/ (never committed); the demo
#                                    site is signed with it
#   -DZOR_ALLOW_UNSIGNED_UPDATES=ON  no key: the launcher takes unsigned files from the
#                                    network and runs any installer it is offered. Only for
#                                    a closed test network; the configure output and
#                                    `ZorGame --version` say so.
#
# Sets ZOR_UPDATE_KEY (the key the launcher is built with, or empty) and, with demo keys,
# ZOR_DEMO_SECRET_KEY (the secret key file that signs the demo site).
set(ZOR_UPDATE_KEY "${UpdatePublicKey}")
if(ZOR_DEMO_KEYS)
  if(NOT UpdatePublicKey STREQUAL "")
    message(FATAL_ERROR "ZOR_DEMO_KEYS makes the build's own key pair; leave UpdatePublicKey empty "
                        "(or drop ZOR_DEMO_KEYS to build with the operator's key)")
  endif()
  find_program(ZOR_MINISIGN minisign)
  if(NOT ZOR_MINISIGN)
    message(FATAL_ERROR "ZOR_DEMO_KEYS needs minisign (apt-get install minisign, or scripts/deps.sh build)")
  endif()
  set(keys "${CMAKE_BINARY_DIR}/demo-keys")
  if(NOT EXISTS "${keys}/zor-demo.pub" OR NOT EXISTS "${keys}/zor-demo.key")
    file(REMOVE "${keys}/zor-demo.pub" "${keys}/zor-demo.key")
    file(MAKE_DIRECTORY "${keys}")
    execute_process(
      COMMAND "${ZOR_MINISIGN}" -G -W -p "${keys}/zor-demo.pub" -s "${keys}/zor-demo.key"
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error INPUT_FILE /dev/null)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "cannot make the demo key pair in ${keys}: ${error}")
    endif()
  endif()
  file(STRINGS "${keys}/zor-demo.pub" pub_lines)
  list(GET pub_lines 1 ZOR_UPDATE_KEY)
  set(ZOR_DEMO_SECRET_KEY "${keys}/zor-demo.key" CACHE FILEPATH
      "minisign secret key (no password) signing the demo site's files" FORCE)
  message(STATUS "Update key: the build's own demo key pair in ${keys} (${ZOR_UPDATE_KEY})")
endif()

if(NOT ZOR_UPDATE_KEY STREQUAL "" AND NOT ZOR_UPDATE_KEY MATCHES "^RW[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "UpdatePublicKey must be the base64 line of a minisign public key (RW...): ${ZOR_UPDATE_KEY}")
endif()

if(ZOR_UPDATE_KEY STREQUAL "")
  if(ZOR_ALLOW_UNSIGNED_UPDATES)
    message(WARNING
      "\n"
      "  ************************************************************************\n"
      "  *  ZOR_ALLOW_UNSIGNED_UPDATES=ON: this launcher accepts UNSIGNED update  *\n"
      "  *  files and runs ANY installer its update server (or anyone on the    *\n"
      "  *  network) offers. Never give this build to players.                  *\n"
      "  ************************************************************************\n")
  elseif(ZOR_BUILD_GUI)
    message(FATAL_ERROR
      "No update key. The launcher accepts its update manifest and configurations only when "
      "they are signed by the key built into it. Make a key pair once (keep the secret key "
      "offline):\n"
      "    minisign -G -p zor-update.pub -s zor-update.key\n"
      "and configure with the second line of zor-update.pub:\n"
      "    -DUpdatePublicKey=RW...\n"
      "For the demo and the tests, -DZOR_DEMO_KEYS=ON makes a key pair in the build folder "
      "and signs the demo site with it. -DZOR_ALLOW_UNSIGNED_UPDATES=ON builds a launcher "
      "that accepts unsigned files (unsafe; a closed test network only).")
  endif()
elseif(ZOR_ALLOW_UNSIGNED_UPDATES)
  message(STATUS "ZOR_ALLOW_UNSIGNED_UPDATES has no effect: the launcher has an update key")
endif()
