// Which reader SelectReader offers: the built-in virtual reader or a PC/SC
// reader, by SMARTCARD_READER:
//   unset or empty  the first PC/SC reader holding a card, else the virtual
//                   reader (the service lists vpcd's empty slots even with no
//                   virtual card, and the default bench runs on the built-in
//                   card)
//   "virtual"       the virtual reader
//   "pcsc"          the first PC/SC reader listed
//   other text      the first PC/SC reader whose name contains it
// A PC/SC choice that finds no reader is no reader at all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace emv::smartcard {

// How the PC/SC readers are looked up; the service in the library, a table
// in tests.
struct PcscDirectory {
  std::function<std::optional<std::string>(std::string_view fragment)> find_reader;
  std::function<std::optional<std::string>()> find_reader_with_card;
};

std::optional<std::string> choose_reader(std::string_view setting, const PcscDirectory &pcsc);

// The choice for this process's SMARTCARD_READER and PC/SC service.
std::optional<std::string> choose_reader();

}  // namespace emv::smartcard
