# Shared build helpers.

# zor_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [DESKTOP])
# One GoogleTest executable; every test case becomes a CTest test. DESKTOP: the program
# uses the desktop libraries (fontconfig, GTK, WebKit) without the GUI bench; in sanitizer
# builds it gets the GUI tests' leak suppressions for what those libraries keep until exit.
function(zor_add_test name)
  cmake_parse_arguments(ARG "DESKTOP" "" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set(properties LABELS "${ARG_LABELS}" TIMEOUT 300)
  if(ARG_DESKTOP AND ZOR_SANITIZE)
    list(APPEND properties ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/gui/lsan.supp:fast_unwind_on_malloc=0")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
