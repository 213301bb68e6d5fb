#include "libs/conformance/pcsc_slot.h"

namespace conformance {

// vpcd and emv-vcard are Linux programs.
bool run_on_pcsc_slot(const Bench &, const RunOptions &, const CaseFiles &, const std::string &, std::string &error) {
  error = "--pcsc runs on Linux only";
  return false;
}

}  // namespace conformance
