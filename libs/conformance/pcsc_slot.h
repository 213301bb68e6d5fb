// Judging a program that is no kernel library but a PC/SC terminal: the
// case's card goes into a vpcd slot through emv-vcard, the program runs once
// against it, and the card's record is all the evidence.
#pragma once

#include <string>

#include "libs/conformance/case_run.h"

namespace conformance {

// Runs options.pcsc_command (through the shell, in the case's folder) while
// the card is in the slot; false with the reason when it could not be run.
bool run_on_pcsc_slot(const Bench &bench, const RunOptions &options, const CaseFiles &files, const std::string &card,
                      std::string &error);

}  // namespace conformance
