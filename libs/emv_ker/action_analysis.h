// Terminal action analysis: the TVR against the terminal's and the issuer's
// action codes decides which cryptogram to ask for.
#pragma once

#include "libs/emv_ker/context.h"

namespace emv::kernel {

enum class Cryptogram : uint8_t { Aac = 0x00, Tc = 0x40, Arqc = 0x80 };

// The cryptogram for the first GENERATE AC.
Cryptogram terminal_action_analysis(TransactionContext &ctx);
// The decision when an online request could not be answered.
Cryptogram default_action(const TransactionContext &ctx);
// Terminal type (9F35) of a terminal without online capability.
bool terminal_offline_only(const DataStore &data);

}  // namespace emv::kernel
