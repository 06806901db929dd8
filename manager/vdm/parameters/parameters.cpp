#include "vdm/parameters/parameters.h"

#include "tools/records/copy_fields.h"
#include "tools/records/json_fields.h"

namespace parameters {

std::pair<WebParameters, errors::Error> ToWebParameters(const Parameters& p) {
  WebParameters web;
  records::CopyFields(p, web);
  return {std::move(web), {}};
}

std::pair<Parameters, errors::Error> FromWebParameters(const WebParameters& web) {
  Parameters p;
  records::CopyFields(web, p);
  return {std::move(p), {}};
}

std::string MarshalJSON(const WebParameters& web) { return records::ToJson(web).dump(); }

errors::Error UnmarshalJSON(std::string_view json, WebParameters& web) {
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return errors::New("invalid JSON for the parameters");
  return records::FromJson(parsed, web, "WebParameters");
}

std::string Describe(const Parameters& p) { return records::ToJson(ToWebParameters(p).first).dump(); }
std::string Describe(const UserParameters& p) { return records::ToJson(p).dump(); }

}  // namespace parameters
