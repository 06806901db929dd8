/*
 * Converts between the stored record and its web form, and between the web form and JSON. All of
 * it goes field by field through the records helpers, using the described field names. Describe
 * for Parameters goes through the web form, so a log shows the same JSON the user interface gets.
 */
#include "vdm/parameters/parameters.h"

#include "tools/records/copy_fields.h"
#include "tools/records/json_fields.h"

namespace parameters {

std::pair<WebParameters, errors::Error> ToWebParameters(const Parameters& p) {
  return records::Converted<WebParameters>(p);
}

std::pair<Parameters, errors::Error> FromWebParameters(const WebParameters& web) {
  return records::Converted<Parameters>(web);
}

std::string MarshalJSON(const WebParameters& web) { return records::ToJsonText(web); }

errors::Error UnmarshalJSON(std::string_view json, WebParameters& web) {
  return records::FromJsonText(json, web, "WebParameters");
}

std::string Describe(const Parameters& p) { return MarshalJSON(ToWebParameters(p).first); }
std::string Describe(const UserParameters& p) { return records::ToJsonText(p); }

}  // namespace parameters
