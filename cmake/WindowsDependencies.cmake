# What the Windows build takes in place of the Linux packages.
#
# Header-only libraries (fmt in header-only mode, nlohmann-json, Boost) come
# from the same Debian packages as the Linux build: only their own folders
# are put on the include path, never /usr/include itself, whose glibc
# headers must not reach a Windows object. GoogleTest is compiled from the
# sources that libgtest-dev ships. zlib is Debian's mingw build. The
# registry, CNG, the event log and tracing are the system's own, so SQLite
# and OpenSSL are not needed.
set(ARVIX_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ARVIX_HOST_HEADERS})
foreach(dir fmt nlohmann boost)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${ARVIX_HOST_HEADERS}/${dir} SYMBOLIC)
endforeach()

add_library(arvix_host_headers INTERFACE)
target_include_directories(arvix_host_headers SYSTEM INTERFACE ${ARVIX_HOST_HEADERS})

add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
target_link_libraries(fmt::fmt INTERFACE arvix_host_headers)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_link_libraries(nlohmann_json::nlohmann_json INTERFACE arvix_host_headers)
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
target_link_libraries(Boost::headers INTERFACE arvix_host_headers ws2_32 mswsock)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

set(ARVIX_GTEST_SOURCE /usr/src/googletest)
if(NOT EXISTS ${ARVIX_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "${ARVIX_GTEST_SOURCE} is missing: run scripts/setup (libgtest-dev)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${ARVIX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# The sources' own CMake file defines the GTest:: names as aliases.
foreach(target GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "${ARVIX_GTEST_SOURCE} did not define ${target}")
  endif()
endforeach()
