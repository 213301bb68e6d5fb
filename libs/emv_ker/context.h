// What every step of a transaction works on.
#pragma once

#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "binding/emv_ker_api.h"
#include "libs/emv_ker/card_channel.h"
#include "libs/emv_ker/data_store.h"
#include "libs/emv_ker/setup_file.h"
#include "libs/emv_ker/trace.h"

namespace emv::kernel {

// The terminal callbacks registered with emv_kernel_registry, by index.
struct Callbacks {
  void *slots[EMV_CB_MAX_INDEX + 1] = {};

  template <typename Function>
  Function get(EmvCallbackIndex index) const {
    return reinterpret_cast<Function>(slots[index]);
  }
};

// The outside world a run reads: clock and random numbers.
struct Environment {
  std::function<std::tm()> now;
  std::function<uint32_t()> random;
};
Environment system_environment();

enum class OdaMethod { None, Sda, Dda, Cda };

struct PublicKey {
  Bytes modulus;
  Bytes exponent;
};

struct TransactionContext {
  TransactionContext(const TerminalSetup &setup_, const Callbacks &callbacks_, CardChannel &card_, Trace &trace_,
                     DataStore &data_, Environment env_)
      : setup(setup_), callbacks(callbacks_), card(card_), trace(trace_), data(data_), env(std::move(env_)) {}

  const TerminalSetup &setup;
  const Callbacks &callbacks;
  CardChannel &card;
  Trace &trace;
  DataStore &data;
  Environment env;

  uint8_t result = 0;
  std::string error;

  Bytes language;                  // two letters from emv_fSelLang, if given
  std::set<uint32_t> card_tags;    // primitive objects of the GPO answer and the records
  bool online_requested = false;   // the first GENERATE AC gave an ARQC
  Bytes static_data;               // records signed for offline data authentication
  bool static_data_bad = false;    // an ODA record was not a 70 template
  OdaMethod oda = OdaMethod::None;
  PublicKey icc_key;               // recovered before GENERATE AC for CDA
  bool cda_key_ready = false;
  Bytes pdol_data, cdol1_data, cdol2_data;

  // Today as YYMMDD, packed decimal.
  Bytes today() const;
};

enum class Flow { Continue, End };

// Data objects that only the terminal gives: the setup file's and those the
// kernel makes. A card that sends one of them is not believed.
bool is_terminal_data(const TransactionContext &ctx, uint32_t tag);
// Where a repeated primitive data object is an error: within one answer,
// or anywhere in the GET PROCESSING OPTIONS answer and the records, which
// EMV Book 3, 10.2 forbids to hold redundant primitive data objects.
enum class Repeats { InAnswer, InTransaction };

// Stores the primitive objects of a card answer, terminal data left out.
// Ends with a card error on a repeated object (see Repeats) or one that
// breaks its rule in the data dictionary; nothing of a faulty answer counts.
// where names the answer in the reason.
Flow store_card_objects(TransactionContext &ctx, const std::vector<Tlv> &objects, Repeats scope,
                        std::string_view where);

// Ends the transaction with code; reason goes to emv_kernelGetErrData.
Flow finish(TransactionContext &ctx, uint8_t code, std::string reason);
Flow card_error(TransactionContext &ctx, std::string reason);

// A callback that answers EMV_CB_CANCELLED gives the transaction up.
inline bool is_cancel(uint8_t answer) { return answer == EMV_CB_CANCELLED; }
// Ends at once: abort (0x03), or abort + reversal (0x14) once the card has
// given an ARQC, whose authorisation must then be reversed.
Flow cancelled(TransactionContext &ctx, std::string_view callback);

// Hex text of a tag, for messages.
std::string tag_text(uint32_t tag);

// Packed decimal (n) to its value; nullopt when a nibble is not a digit.
std::optional<uint64_t> bcd_value(std::span<const uint8_t> bcd);
uint64_t binary_value(std::span<const uint8_t> bytes);
// First byte of a data object; 0 when absent or empty.
uint8_t first_byte(const DataStore &data, uint32_t tag);

}  // namespace emv::kernel
