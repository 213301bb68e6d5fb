// Test fixtures of the kernel: a card that answers from a script, a fixed
// clock, a small terminal setup, and a context to run single steps in.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "libs/emv_ker/context.h"
#include "libs/emv_ker/transport.h"

namespace emv::kernel::test {

Bytes hex(std::string_view text);
// One BER-TLV object as hex: tag, length, value.
std::string tlv(uint32_t tag, std::string_view value_hex);
// Text as hex bytes.
std::string ascii(std::string_view text);

// Expected command (hex prefix: the command must begin with it) and the
// answer (hex, data then SW1 SW2). An empty answer stands for a card that
// is gone.
struct Exchange {
  std::string command;
  std::string response;
};

class ScriptedTransport : public CardTransport {
 public:
  explicit ScriptedTransport(std::vector<Exchange> script = {}) : script_(script.begin(), script.end()) {}
  void add(std::string command, std::string response) { script_.push_back({std::move(command), std::move(response)}); }
  bool power_on(Bytes &atr) override;
  bool exchange(const Bytes &capdu, Bytes &rapdu) override;
  // Commands received, hex.
  const std::vector<std::string> &sent() const { return sent_; }
  size_t remaining() const { return script_.size(); }

 private:
  std::deque<Exchange> script_;
  std::vector<std::string> sent_;
};

// 12 December 2026, 10:20:30; random numbers 0x11223344.
Environment fixed_environment();

// Terminal setup used by the step tests (type 22: attended, offline with
// online capability, so all three action analysis outcomes are reachable).
extern const char kStepSetup[];
TerminalSetup step_setup();

// A transaction context over a scripted card.
struct StepHarness {
  StepHarness() : StepHarness(std::vector<Exchange>{}) {}
  StepHarness(std::initializer_list<Exchange> script) : StepHarness(std::vector<Exchange>(script)) {}
  explicit StepHarness(std::vector<Exchange> script, TerminalSetup terminal = step_setup());
  TerminalSetup setup;
  Callbacks callbacks;
  ScriptedTransport transport;
  Trace trace;
  CardChannel card;
  DataStore data;
  TransactionContext ctx;

  void set(uint32_t tag, std::string_view value_hex) { data.set(tag, hex(value_hex)); }
  std::string get(uint32_t tag) const;
  std::string tvr() const { return get(0x95); }
};

}  // namespace emv::kernel::test
