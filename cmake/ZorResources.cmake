# Resources: files embedded into an executable at build time, found at run time by
# type and name (LoadFromResource of the XML documents, the launcher's images).
#
#   zor_embed_resource(<target> TYPE <type> NAME <name> FILE <path>)
#
# generates a source file holding the bytes of <path> and a constant entry
# {type, name, bytes, size} placed in the linker section "zor_resources"; the linker
# gathers the entries of all such sources into one table (see xml/ZorXmlResource.h).
# The file is read again whenever it changes.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: -DIN=<file> -DOUT=<source> -DTYPE=<type> -DNAME=<name> -DID=<identifier>
  file(READ "${IN}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],)" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUT}.tmp"
    "// Generated from ${IN}; do not edit.\n"
    "#include \"xml/ZorXmlResource.h\"\n\n"
    "namespace {\n"
    "const unsigned char kBytes[${size} + 1] = {\n${bytes}0};\n"
    "}\n\n"
    "ZOR_RESOURCE_ENTRY const zorxml::TXmlResourceEntry zor_resource_${ID} = {\"${TYPE}\", \"${NAME}\", kBytes, ${size}};\n")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

set(ZOR_RESOURCES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL "")

function(zor_embed_resource target)
  cmake_parse_arguments(ARG "" "TYPE;NAME;FILE" "" ${ARGN})
  if(NOT ARG_TYPE OR NOT ARG_NAME OR NOT ARG_FILE)
    message(FATAL_ERROR "zor_embed_resource(${target} TYPE <type> NAME <name> FILE <path>)")
  endif()
  get_filename_component(file "${ARG_FILE}" ABSOLUTE)
  string(MAKE_C_IDENTIFIER "${target}_${ARG_TYPE}_${ARG_NAME}" id)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/zor_resources/${id}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DIN=${file} -DOUT=${out} -DTYPE=${ARG_TYPE} -DNAME=${ARG_NAME} -DID=${id}
            -P "${ZOR_RESOURCES_SCRIPT}"
    DEPENDS "${file}" "${ZOR_RESOURCES_SCRIPT}"
    COMMENT "Embedding ${ARG_FILE} as resource ${ARG_TYPE}/${ARG_NAME}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
