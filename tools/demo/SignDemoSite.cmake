# Signs the demo update server's files for a launcher built with an update key (run with
# cmake -P).
#   -DSITE=<demo-site folder>  -DBASE=<the launcher's update server address>
#   -DSECRET_KEY=<minisign secret key file, without a password>  -DMINISIGN=<minisign>
# A signature covers the bytes the launcher receives, so the "{base}" placeholders of the
# manifests and configurations are filled in with BASE first (the server then finds none
# to replace); each file then gets its detached signature "<file>.minisig" beside it.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${SITE}/server/xml/*.xml" "${SITE}/update/xml/*.xml")
if(NOT files)
  message(FATAL_ERROR "no manifest or configuration under ${SITE}")
endif()
foreach(file IN LISTS files)
  file(READ "${file}" content)
  string(REPLACE "{base}" "${BASE}" content "${content}")
  file(WRITE "${file}.part" "${content}")
  file(RENAME "${file}.part" "${file}")
  file(REMOVE "${file}.minisig")
  execute_process(
    COMMAND "${MINISIGN}" -S -s "${SECRET_KEY}" -m "${file}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error INPUT_FILE /dev/null)
  if(NOT status EQUAL 0 OR NOT EXISTS "${file}.minisig")
    message(FATAL_ERROR "cannot sign ${file}: ${error}")
  endif()
endforeach()
