# Writes a C++ source file that holds the icon files' bytes: the ICO file
# and the PNG file of every size.
#   cmake -DICON_DIR=<manager/icon> -DOUT=<source> -P embed_icon.cmake
set(sizes 16 24 32 48 64 96 128 256)
function(bytes_of file var)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  set(${var} "${bytes}" PARENT_SCOPE)
endfunction()

bytes_of(${ICON_DIR}/arvix.ico ico)
set(arrays "const unsigned char kIco[] = {\n${ico}\n};\n")
set(list "")
foreach(size ${sizes})
  bytes_of(${ICON_DIR}/arvix-${size}.png png)
  string(APPEND arrays "const unsigned char kPng${size}[] = {\n${png}\n};\n")
  string(APPEND list "    {kPng${size}, sizeof kPng${size}},\n")
endforeach()

file(WRITE ${OUT}.tmp "// Generated from manager/icon when building; do not edit.
#include \"icon/app_icon.h\"

namespace icon {
namespace {
${arrays}
struct Image {
  const unsigned char* data;
  std::size_t size;
};
const Image kPngs[] = {
${list}};
}  // namespace

std::span<const std::uint8_t> AppIconIco() noexcept { return {kIco, sizeof kIco}; }

std::vector<std::vector<std::uint8_t>> AppIconImages() {
  std::vector<std::vector<std::uint8_t>> images;
  for (const Image& image : kPngs) images.emplace_back(image.data, image.data + image.size);
  return images;
}

}  // namespace icon
")
file(RENAME ${OUT}.tmp ${OUT})
