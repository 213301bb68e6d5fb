// emv-pki: the test PKI of the virtual cards.
//   emv-pki ca <ca.json> [bits]             make a new test CA (RID F000000001, index 01)
//   emv-pki personalise [--new-keys] <ca.json> <profile.json>...
//                                           (re)write keys and certificates into profiles
//   emv-pki derive <ca.json> <out dir> <profile.json>...
//                                           write each profile whole (its "base" chain
//                                           resolved) into out dir, personalised unless
//                                           it says "personalise": false
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "libs/tools/pki_personalise.h"
#include "libs/tools/profile_derive.h"

namespace {

using nlohmann::ordered_json;

// Key size in bits for a new CA when the ca command is given no bits argument.
constexpr unsigned default_ca_bits = 1152;

// Parses with exceptions turned off, so malformed JSON yields a discarded value and false rather
// than a throw; a file that cannot be opened also gives false.
bool read_json(const std::string &path, ordered_json &out) {
  std::ifstream in(path);
  if (!in) return false;
  out = ordered_json::parse(in, nullptr, false);
  return !out.is_discarded();
}

constexpr size_t max_line = 120;

// True when no member is itself an array or object; an empty container counts too.
bool all_scalar(const ordered_json &j) {
  for (const auto &item : j) if (item.is_structured()) return false;
  return true;
}

// One-line form with a space after each comma and colon, e.g. [1,2] comes out as [1, 2]; keys are
// quoted through dump so their escaping matches the values.
void write_inline(std::ostream &out, const ordered_json &j) {
  out << (j.is_array() ? "[" : "{");
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it != j.begin()) out << ", ";
    if (j.is_object()) out << ordered_json(it.key()).dump() << ": ";
    out << it.value().dump();
  }
  out << (j.is_array() ? "]" : "}");
}

// Like dump(2), but arrays and objects of plain values stay on one line when
// short, so records and AFL entries read at a glance.
void write_value(std::ostream &out, const ordered_json &j, size_t indent) {
  if (!j.is_structured()) {
    out << j.dump();
    return;
  }
  // Empty containers always go inline as [] or {}; otherwise inline needs only scalars and a
  // compact dump that fits max_line with the indent, so [1,2] at indent 4 (5 + 4 = 9) stays on one
  // line.
  if (j.empty() || (all_scalar(j) && j.dump().size() + indent <= max_line)) {
    write_inline(out, j);
    return;
  }
  const std::string pad(indent + 2, ' ');
  out << (j.is_array() ? "[\n" : "{\n");
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it != j.begin()) out << ",\n";
    out << pad;
    if (j.is_object()) out << ordered_json(it.key()).dump() << ": ";
    write_value(out, it.value(), indent + 2);
  }
  out << '\n' << std::string(indent, ' ') << (j.is_array() ? "]" : "}");
}

bool write_json(const std::string &path, const ordered_json &j) {
  std::ofstream out(path);
  write_value(out, j, 0);
  out << '\n';
  // The stream state covers both a failed open and a failed write, so either returns false.
  return static_cast<bool>(out);
}

int usage() {
  std::fprintf(stderr,
               "usage: emv-pki ca <ca.json> [bits]\n"
               "       emv-pki personalise [--new-keys] <ca.json> <profile.json>...\n"
               "       emv-pki derive <ca.json> <out dir> <profile.json>...\n");
  return 2;
}

bool read_ca(const std::string &path, emv::tools::CertificationAuthority &ca) {
  ordered_json ca_json;
  std::string error;
  if (read_json(path, ca_json) && emv::tools::parse_ca(ca_json, ca, &error)) return true;
  // read_json leaves error empty, so a read or parse failure prints "cannot read", while
  // parse_ca's reason is printed as it stands.
  std::fprintf(stderr, "emv-pki: %s: %s\n", path.c_str(), error.empty() ? "cannot read" : error.c_str());
  return false;
}

int make_ca_file(const std::vector<std::string> &args) {
  if (args.empty()) return usage();
  const unsigned bits = args.size() > 1 ? static_cast<unsigned>(std::stoul(args[1])) : default_ca_bits;
  const ordered_json ca = emv::tools::make_ca(bits, "F000000001", 0x01, "301231");
  // make_ca returns a null JSON value when no key could be generated.
  if (ca.is_null() || !write_json(args[0], ca)) {
    std::fprintf(stderr, "emv-pki: cannot make %s\n", args[0].c_str());
    return 1;
  }
  return 0;
}

int personalise_files(std::vector<std::string> args) {
  // --new-keys is recognised only as the first argument.
  const bool new_keys = !args.empty() && args[0] == "--new-keys";
  if (new_keys) args.erase(args.begin());
  if (args.size() < 2) return usage();
  emv::tools::CertificationAuthority ca;
  if (!read_ca(args[0], ca)) return 1;
  std::string error;
  // Each profile is rewritten in place, in order, and the first failure stops the run, leaving
  // later profiles untouched.
  for (size_t i = 1; i < args.size(); ++i) {
    ordered_json profile;
    if (!read_json(args[i], profile) || !emv::tools::personalise(profile, ca, new_keys, &error) ||
        !write_json(args[i], profile)) {
      // A failure in read_json or write_json leaves error empty and prints the generic text.
      std::fprintf(stderr, "emv-pki: %s: %s\n", args[i].c_str(), error.empty() ? "cannot read or write" : error.c_str());
      return 1;
    }
  }
  return 0;
}

// A profile left unpersonalised keeps the certificates it has, valid or not.
bool derive_file(const std::string &path, const std::string &out_dir, const emv::tools::CertificationAuthority &ca,
                 std::string &error) {
  ordered_json profile;
  if (!emv::tools::derive_profile(path, profile, &error)) return false;
  // Profiles are personalised unless they set personalise to false.
  const bool personalised = profile.value("personalise", true);
  // The flag is dropped first, so neither the profile parser nor the written file sees it.
  profile.erase("personalise");
  // An unpersonalised profile still goes through the card's profile parser, so a profile it would
  // reject fails here.
  if (personalised ? !emv::tools::personalise(profile, ca, false, &error)
                   : !emv::card::parse_profile(profile.dump(), &error))
    return false;
  // Output keeps the input's file name inside out_dir, e.g. cards/a.json with out dir out gives
  // out/a.json; two inputs with the same file name write the same output.
  const std::string out = out_dir + "/" + std::filesystem::path(path).filename().string();
  if (write_json(out, profile)) return true;
  error = "cannot write " + out;
  return false;
}

int derive_files(const std::vector<std::string> &args) {
  if (args.size() < 3) return usage();
  emv::tools::CertificationAuthority ca;
  if (!read_ca(args[0], ca)) return 1;
  // Profiles from the third argument on are derived one by one, stopping at the first failure.
  for (size_t i = 2; i < args.size(); ++i) {
    std::string error;
    if (!derive_file(args[i], args[1], ca, error)) {
      std::fprintf(stderr, "emv-pki: %s: %s\n", args[i].c_str(), error.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "ca") return make_ca_file(args);
  if (command == "personalise") return personalise_files(args);
  if (command == "derive") return derive_files(args);
  return usage();
}
