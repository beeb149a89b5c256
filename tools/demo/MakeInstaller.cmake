# Builds the demo installer and the manifest announcing it (run with cmake -P).
#   -DHEAD=installer-head.sh  -DGAME=<game executable>  -DSTAGE=<scratch folder>
#   -DOUTPUT=<installer>  -DMANIFEST_IN=<manifest>  -DMANIFEST_OUT=<manifest with sha256>
# The installer is HEAD followed by a gzip tar holding the game executable as "霁岩";
# the manifest gets the installer's SHA-256 so the launcher refuses a damaged download.
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}/files")
file(COPY_FILE "${GAME}" "${STAGE}/files/霁岩")
file(CHMOD "${STAGE}/files/霁岩" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
execute_process(
  COMMAND tar --owner=0 --group=0 --numeric-owner -czf "${STAGE}/archive.tar.gz" -C "${STAGE}/files" .
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot pack the installer's archive")
endif()
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
execute_process(COMMAND cat "${HEAD}" "${STAGE}/archive.tar.gz" OUTPUT_FILE "${OUTPUT}.part" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot write ${OUTPUT}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")

file(SHA256 "${OUTPUT}" digest)
file(READ "${MANIFEST_IN}" manifest)
string(REPLACE " url=\"" " sha256=\"${digest}\" url=\"" manifest "${manifest}")
if(NOT manifest MATCHES "sha256=\"${digest}\"")
  message(FATAL_ERROR "${MANIFEST_IN} has no url attribute to put the digest beside")
endif()
get_filename_component(manifest_dir "${MANIFEST_OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${manifest_dir}")
file(WRITE "${MANIFEST_OUT}.part" "${manifest}")
file(RENAME "${MANIFEST_OUT}.part" "${MANIFEST_OUT}")
