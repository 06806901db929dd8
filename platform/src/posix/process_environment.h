#pragma once
// The environment a started program gets: this process's, without the
// names in `unset_env`, with `set_env` added or replaced; as "NAME=value"
// strings for exec.
#include <map>
#include <string>
#include <vector>

namespace platform {

std::vector<std::string> BuildEnvironment(const std::map<std::string, std::string>& set_env,
                                          const std::vector<std::string>& unset_env);

}  // namespace platform
