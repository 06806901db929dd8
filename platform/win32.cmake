# The Win32 implementation of the platform layer (included by
# CMakeLists.txt for Windows builds).
#
# Some files of src/posix hold no operating-system call at all (text
# conversions, value encodings, GUID texts, error texts, the typed registry
# reads); the Windows build compiles the same files rather than copies.
set(ARVIX_PLATFORM_SHARED_SOURCES
  src/posix/device_info_set.cpp
  src/posix/endpoint_property_name.cpp
  src/posix/error_codes.cpp
  src/posix/guid.cpp
  src/posix/registry_typed.cpp
  src/posix/registry_value.cpp
  src/posix/restart_prompt.cpp
  src/posix/run_program.cpp
  src/posix/service_state_name.cpp
  src/posix/text.cpp)
target_sources(arvix_platform PRIVATE ${ARVIX_PLATFORM_SHARED_SOURCES})
target_compile_definitions(arvix_platform PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(arvix_platform
  PUBLIC Threads::Threads
  PRIVATE advapi32 user32 bcrypt cfgmgr32 setupapi newdev ole32 oleaut32 uuid shell32 mmdevapi)

# Tests that hold no Linux-only call run on both systems from one source.
set(ARVIX_PLATFORM_SHARED_TESTS
  src/posix/crypto_cng_test.cpp
  src/posix/crypto_key_file_common_test.cpp
  src/posix/dynlib_test.cpp
  src/posix/endpoints_common_test.cpp
  src/posix/device_file_common_test.cpp
  src/posix/device_setup_common_test.cpp
  src/posix/event_test.cpp
  src/posix/process_runner_test.cpp
  src/posix/registry_close_race_test.cpp
  src/posix/registry_test.cpp
  src/posix/registry_value_test.cpp
  src/posix/text_test.cpp)
file(GLOB ARVIX_PLATFORM_WIN32_TESTS CONFIGURE_DEPENDS src/win32/*_test.cpp)
arvix_add_test(NAME platform_test SOURCES ${ARVIX_PLATFORM_SHARED_TESTS} ${ARVIX_PLATFORM_WIN32_TESTS}
  LIBS arvix_platform)
add_dependencies(platform_test process_runner_child)
# Wine's sound driver offers endpoints only for a device it can open: the
# tests give it ALSA's null device (a machine without a sound card has no
# other), so that the endpoint and property store tests have endpoints.
set_tests_properties(platform_test PROPERTIES
  ENVIRONMENT "ALSA_CONFIG_PATH=${CMAKE_CURRENT_SOURCE_DIR}/src/win32/alsa_null_sound.conf")

# The event log and tracing tests shared with Linux. Wine keeps no event
# log and writes each report to its debug output only, so these run in a
# program of their own whose standard error the wrapper captures in a file
# for the tests to read (src/win32/event_log_test_observer.h).
add_executable(platform_event_log_test src/posix/event_log_common_test.cpp src/posix/trace_common_test.cpp)
target_link_libraries(platform_event_log_test PRIVATE arvix_platform GTest::gtest GTest::gtest_main)
if(ARVIX_WINE)
  add_test(NAME platform_event_log_test
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/testing/run_with_wine_debug.sh ${ARVIX_WINE}
                   $<TARGET_FILE:platform_event_log_test>)
  set_tests_properties(platform_event_log_test PROPERTIES LABELS unit TIMEOUT 600)
endif()
