// Card profiles written as changes to another profile: "base" names the
// profile (a path relative to the file) they start from.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace emv::tools {

// The whole profile: the base chain resolved, then this file's keys laid
// over it: objects key by key (null removes a key), lists of objects
// (applications, records, afl) entry by entry onto the base's entry of the
// same index, anything else replaced. False with a reason on a missing or
// unreadable file or a chain longer than a few links (a loop).
bool derive_profile(const std::string &path, nlohmann::ordered_json &out, std::string *error);

}  // namespace emv::tools
