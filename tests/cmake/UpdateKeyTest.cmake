# How a build decides its update key (cmake/ZorUpdateKey.cmake), run in script mode:
#   cmake -DMODULE=<ZorUpdateKey.cmake> -DSCRATCH=<empty folder> -P UpdateKeyTest.cmake
set(failures 0)

# expect(<name> <succeeds: TRUE|FALSE> <text the output must hold> <settings>...)
function(expect name succeeds text)
  set(scratch "${SCRATCH}/${name}")
  file(REMOVE_RECURSE "${scratch}")
  file(MAKE_DIRECTORY "${scratch}")
  set(defines)
  foreach(setting IN LISTS ARGN)
    list(APPEND defines "-D${setting}")
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" ${defines} -P "${MODULE}"
    WORKING_DIRECTORY "${scratch}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REPLACE "\n" " " flat "${out}")
  string(REGEX REPLACE " +" " " flat "${flat}")
  if(succeeds AND NOT status EQUAL 0 OR NOT succeeds AND status EQUAL 0)
    message(SEND_ERROR "${name}: exit status ${status}\n${out}")
  elseif(NOT flat MATCHES "${text}")
    message(SEND_ERROR "${name}: the output does not say \"${text}\"\n${out}")
  else()
    message(STATUS "ok ${name}")
  endif()
endfunction()

expect(no-key FALSE "No update key.*minisign -G -p zor-update.pub -s zor-update.key.*-DUpdatePublicKey=RW"
  ZOR_BUILD_GUI=ON UpdatePublicKey=)
expect(opt-out TRUE "ZOR_ALLOW_UNSIGNED_UPDATES=ON: this launcher accepts UNSIGNED"
  ZOR_BUILD_GUI=ON UpdatePublicKey= ZOR_ALLOW_UNSIGNED_UPDATES=ON)
expect(not-a-key FALSE "UpdatePublicKey must be the base64 line of a minisign public key"
  ZOR_BUILD_GUI=ON UpdatePublicKey=secret)
expect(demo-keys TRUE "the build's own demo key pair" ZOR_BUILD_GUI=ON UpdatePublicKey= ZOR_DEMO_KEYS=ON)
foreach(file zor-demo.pub zor-demo.key)
  if(NOT EXISTS "${SCRATCH}/demo-keys/demo-keys/${file}")
    message(SEND_ERROR "demo-keys: no ${file} in the build folder")
  endif()
endforeach()
expect(demo-keys-and-key FALSE "ZOR_DEMO_KEYS makes the build's own key pair"
  ZOR_BUILD_GUI=ON UpdatePublicKey=RWTYJnVhC9kscRv9mSnF1HOk7Td1f3Oa480Yil8t0kuOc4YB5mP3mUmE ZOR_DEMO_KEYS=ON)
expect(no-launcher TRUE "" ZOR_BUILD_GUI=OFF UpdatePublicKey=)
