/*
 * Builds a whole card profile from a chain of files: derive reads a file, resolves the file its
 * "base" names relative to it first, then lays the file's own keys over that result with lay_over.
 */
#include "libs/tools/profile_derive.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace emv::tools {
namespace {

using nlohmann::ordered_json;

constexpr int kMaxChain = 8;

bool read_json(const std::filesystem::path &path, ordered_json &out, std::string *error) {
  std::ifstream in(path);
  if (in) out = ordered_json::parse(in, nullptr, false);
  if (in && !out.is_discarded() && out.is_object()) return true;
  *error = path.string() + ": cannot read a JSON object";
  return false;
}

bool all_objects(const ordered_json &array) {
  return std::ranges::all_of(array, [](const ordered_json &item) { return item.is_object(); });
}

void lay_over(ordered_json &base, const ordered_json &patch) {
  if (patch.is_object() && base.is_object()) {
    for (const auto &[key, value] : patch.items()) {
      if (value.is_null())
        base.erase(key);
      else if (base.contains(key))
        lay_over(base[key], value);
      else
        base[key] = value;
    }
    return;
  }
  // Arrays merge by index only when every entry on both sides is an object, e.g. base
  // [{a:1},{b:2}] with patch [{a:3}] gives [{a:3},{b:2}]; any other array replaces the base.
  if (patch.is_array() && base.is_array() && all_objects(patch) && all_objects(base)) {
    for (size_t i = 0; i < patch.size(); ++i) {
      if (i < base.size())
        lay_over(base[i], patch[i]);
      else
        base.push_back(patch[i]);
    }
    return;
  }
  base = patch;
}

bool derive(const std::filesystem::path &path, int depth, ordered_json &out, std::string *error) {
  ordered_json profile;
  if (!read_json(path, profile, error)) return false;
  if (!profile.contains("base")) {
    out = std::move(profile);
    return true;
  }
  // Depth counts links from the file first named, so eight bases can be followed and a ninth fails
  // as a loop.
  if (depth >= kMaxChain || !profile["base"].is_string()) {
    *error = path.string() + ": \"base\" is no file name, or the chain of bases loops";
    return false;
  }
  const std::filesystem::path base = path.parent_path() / profile["base"].get<std::string>();
  if (!derive(base, depth + 1, out, error)) return false;
  profile.erase("base");
  lay_over(out, profile);
  return true;
}

}  // namespace

bool derive_profile(const std::string &path, ordered_json &out, std::string *error) {
  return derive(path, 0, out, error);
}

}  // namespace emv::tools
