/*
 * Picks a reader name from the SMARTCARD_READER setting and a directory of PC/SC lookups, which is
 * passed in so tests can stand in for the service.
 */
#include "libs/smartcard/reader_choice.h"

#include <cstdlib>

#include "libs/pcsc/pcsc_reader.h"
#include "libs/smartcard/reader_state.h"

namespace emv::smartcard {

std::optional<std::string> choose_reader(std::string_view setting, const PcscDirectory &pcsc) {
  if (setting == "virtual") return std::string(reader_name);
  if (setting == "pcsc") return pcsc.find_reader("");
  if (!setting.empty()) return pcsc.find_reader(setting);
  // Only an unset or empty setting falls back to the virtual reader; the other settings may yield
  // nothing.
  if (auto with_card = pcsc.find_reader_with_card()) return with_card;
  return std::string(reader_name);
}

std::optional<std::string> choose_reader() {
  const char *setting = std::getenv("SMARTCARD_READER");
  return choose_reader(setting ? setting : "", PcscDirectory{pcsc::find_reader, pcsc::find_reader_with_card});
}

}  // namespace emv::smartcard
