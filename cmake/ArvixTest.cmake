# arvix_add_test(NAME <name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>])
# LABELS process marks a process-level test (it starts the real programs).
# Builds one GoogleTest executable and registers its tests with CTest.
# Every test gets its own temporary system root through the environment, so
# tests never touch the machine's state and can run in parallel.
include(GoogleTest)
function(arvix_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Unit tests carry the label "unit" (the sanitizer passes run those);
  # process-level tests carry "process" instead.
  if("process" IN_LIST T_LABELS)
    set(labels ${T_LABELS})
  else()
    set(labels unit ${T_LABELS})
  endif()
  if(WIN32)
    # Listing the tests would start Wine once per executable at build time;
    # the Windows build registers each executable as one test instead.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}" TIMEOUT 600)
    return()
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS "${labels}" TIMEOUT 120 ${T_PROPERTIES})
endfunction()
