// The card's own account of what it was asked and what it answered: every
// command with its answer, and the terminal's data in it decoded by the
// card's data object lists. A test bench judges any terminal by it, since it
// holds nothing the terminal said about itself. The format is described in
// libs/card/profiles/README.md ("The card's record").
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "libs/card/profile.h"

namespace emv::card {

class CardRecord {
 public:
  // Appends to the file at path, so a session of several cards or runs keeps
  // them all; every command is flushed, so a killed terminal loses nothing.
  static std::shared_ptr<CardRecord> open(const std::string &path, std::string *error);
  ~CardRecord();
  CardRecord(const CardRecord &) = delete;
  CardRecord &operator=(const CardRecord &) = delete;

  // A power-on or reset: a new transaction begins.
  void power_on(std::span<const uint8_t> atr);
  // One exchange; app is the application selected when the command came
  // (null when none was), whose DOLs decode the command data.
  void exchange(std::span<const uint8_t> command, std::span<const uint8_t> response, const Application *app);

 private:
  explicit CardRecord(std::FILE *file) : file_(file) {}
  void line(const std::string &text);

  std::FILE *file_;
  unsigned transactions_ = 0;
  unsigned commands_ = 0;
  unsigned generate_ac_round_ = 0;  // GENERATE ACs since the last power-on or SELECT
};

}  // namespace emv::card
