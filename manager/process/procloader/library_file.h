#pragma once
// Finding a library's file: the candidates in order, and the errors when
// none loads. Shared by the processing and the plug-in loader.
#include <string>
#include <utility>

#include "process/dynlib/dynlib.h"

namespace procloader {

// Tries the folder of the manager's executable joined with `path`, then
// `path` itself (searched the safe way, never in the working directory).
// Returns the loaded library (its GetPath() is the candidate that loaded),
// or ErrCanNotBeLoaded with each existing candidate's system text once, or
// ErrNotFound with `path`.
std::pair<dynlib::Library, errors::Error> LocateLibrary(const std::string& path);

// The file name of a library description's Library ("folder/name" gives
// "name" with the library suffix) and the path it is loaded by.
std::string LibraryFileName(const std::string& library);
std::string LibraryFilePath(const std::string& library);

}  // namespace procloader
