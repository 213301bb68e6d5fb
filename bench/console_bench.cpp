// The console's own helpers: hex text conversion and reader.txt parsing.
// Nothing is logged without a main dialog, so the parser's lines go nowhere.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/hex.h"
#include "reader/reader_config.h"

namespace {

// Byte counts the console converts: a card number (8), the callbacks' tag
// lists and issuer response (about 16 to 64), a reader name (255).
void BM_BinToHex(benchmark::State &state) {
  std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37);
  std::vector<char> text(bytes.size() * 2);
  for (auto _ : state) {
    Bin_To_Hex(bytes.data(), text.data(), static_cast<uint32_t>(bytes.size()));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BinToHex)->Arg(8)->Arg(64)->Arg(255);

void BM_HexToBin(benchmark::State &state) {
  std::string text;
  for (int i = 0; i < state.range(0); ++i) text += "9F";
  std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Hex_To_Bin(text.data(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HexToBin)->Arg(8)->Arg(64)->Arg(255);

// The shipped reader.txt (smart-card reader) and a COM-port one, each with
// the explanatory text the bench files carry in front.
const char kSmartCardReader[] =
    "Reader configuration of the bench.\n"
    "No COM port is configured, so the reader library selects its smart-card\n"
    "reader by itself.\n\n"
    "Smart Card Reader Name Len          :00\n"
    "Smart Card Reader Name              :\n"
    "COM Port Name Len                   :00\n"
    "COM Port Name                       :\n";
const char kComPortReader[] =
    "A COM-port reader: copy over reader.txt to use it.\n\n"
    "Smart Card Reader Name Len          :08\n"
    "Smart Card Reader Name              :Reader 1\n"
    "COM Port Name Len                   :04\n"
    "COM Port Name                       :COM3\n";

void BM_ParseReaderConfig(benchmark::State &state, const char *text) {
  for (auto _ : state) {
    memset(&ReaderConfig, 0, sizeof ReaderConfig);
    Parse_ReaderConfig(text);
    benchmark::DoNotOptimize(&ReaderConfig);
  }
}
BENCHMARK_CAPTURE(BM_ParseReaderConfig, smart_card, kSmartCardReader);
BENCHMARK_CAPTURE(BM_ParseReaderConfig, com_port, kComPortReader);

// Keys searched through a long file: the parser looks for each key in the
// whole text, so its cost follows the file's size.
void BM_ParseReaderConfig_Padded(benchmark::State &state) {
  std::string text(static_cast<size_t>(state.range(0)), '#');
  text += kComPortReader;
  for (auto _ : state) {
    memset(&ReaderConfig, 0, sizeof ReaderConfig);
    Parse_ReaderConfig(text.c_str());
    benchmark::DoNotOptimize(&ReaderConfig);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseReaderConfig_Padded)->Arg(1 << 10)->Arg(1 << 16);

}  // namespace

BENCHMARK_MAIN();
