// What a terminal sends the default card up to GENERATE AC: enough commands
// of every APDU case to compare two ways of reaching the card.
#pragma once

#include <string>
#include <vector>

#include "libs/card/profile.h"
#include "libs/emv/apdu.h"
#include "libs/emv/dol.h"

namespace pcsc_test {

inline std::vector<emv::CommandApdu> reading_commands() {
  const auto profile = emv::card::default_profile();
  const auto &app = profile.applications.at(0);
  const std::string pse = "1PAY.SYS.DDF01";
  std::vector<emv::CommandApdu> commands{
      emv::select_by_name(emv::Bytes(pse.begin(), pse.end())),
      emv::read_record(1, 1),
      emv::select_by_name(app.aid),
  };
  std::vector<emv::DolEntry> pdol;
  emv::dol_parse(app.pdol, pdol);
  commands.push_back(emv::get_processing_options(emv::dol_build(pdol, [](uint32_t) { return std::nullopt; })));
  for (const auto &entry : app.afl)
    for (uint8_t record = entry.first; record <= entry.last; ++record)
      commands.push_back(emv::read_record(entry.sfi, record));
  commands.push_back(emv::get_data(0x9F36));
  commands.push_back(emv::get_data(0x9F17));
  return commands;
}

}  // namespace pcsc_test
