# Packs the site's templates/ and static/ folders into one ZIP archive and
# writes a C++ source file that holds the archive's bytes.
#   cmake -DSITE_DIR=<manager/site> -DZIP=<archive> -DOUT=<source>
#         [-DEXTRA_FILES=<file>|<path in the site>,...] -P embed_site.cmake
# EXTRA_FILES are files from the build machine packed in as well (the font
# and its licence, copied from the Debian package). The entries carry a
# fixed time, so the same files give the same bytes.
set(stage ${ZIP}.stage)
file(REMOVE_RECURSE ${stage})
file(COPY ${SITE_DIR}/templates ${SITE_DIR}/static DESTINATION ${stage})
string(REPLACE "," ";" extras "${EXTRA_FILES}")
foreach(extra ${extras})
  string(REPLACE "|" ";" pair "${extra}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "the site needs ${source} (run scripts/setup to install its package)")
  endif()
  configure_file(${source} ${stage}/${target} COPYONLY)
endforeach()
file(GLOB_RECURSE files RELATIVE ${stage} ${stage}/templates/* ${stage}/static/*)
list(SORT files)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip "--mtime=2020-01-01 00:00:00 UTC" -- ${files}
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE result)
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
