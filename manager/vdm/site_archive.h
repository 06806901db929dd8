#pragma once
// The embedded web site: manager/site (templates/ and static/) packed into
// one ZIP archive when the program is built, and compiled into it.
#include <string_view>

namespace vdm {

// The archive's bytes; they live as long as the program.
std::string_view EmbeddedSiteArchive() noexcept;

}  // namespace vdm
