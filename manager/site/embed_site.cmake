# Packs the site's templates/ and static/ folders into one ZIP archive and
# writes a C++ source file that holds the archive's bytes.
#   cmake -DSITE_DIR=<manager/site> -DZIP=<archive> -DOUT=<source> -P embed_site.cmake
# The entries carry a fixed time, so the same files give the same bytes.
file(GLOB_RECURSE files RELATIVE ${SITE_DIR} ${SITE_DIR}/templates/* ${SITE_DIR}/static/*)
list(SORT files)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip "--mtime=2020-01-01 00:00:00 UTC" -- ${files}
                WORKING_DIRECTORY ${SITE_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "packing the site failed: ${result}")
endif()
file(READ ${ZIP} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}.tmp "// Generated from manager/site when building; do not edit.
#include \"vdm/site_archive.h\"

namespace vdm {
namespace {
const unsigned char kArchive[] = {
${bytes}
};
}  // namespace

std::string_view EmbeddedSiteArchive() noexcept {
  return std::string_view(reinterpret_cast<const char*>(kArchive), sizeof kArchive);
}

}  // namespace vdm
")
file(RENAME ${OUT}.tmp ${OUT})
