#pragma once
// Static-file routes over an in-memory file system: one GET and one HEAD
// route per file, answered from memory with a content type by file
// extension.
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "server/router.h"
#include "tools/errors.h"
#include "tools/ginutils/zip_fs.h"

namespace ginutils {

enum class SetupOption {
  FilterRemoveHTML,  // leave out files whose extension is ".html"
};

// Registers a route per file below `root`: the file "<root>/a/b.js" is
// served at "/a/b.js". The file system must stay unchanged while the router
// serves (the routes answer from its memory). A walk error is returned.
errors::Error SetupFiles(server::Router& router, std::shared_ptr<const MemFS> fs, std::string_view root,
                         std::initializer_list<SetupOption> options = {});

// The content type for a file name, by its extension.
std::string_view ContentTypeOf(std::string_view name);

}  // namespace ginutils
