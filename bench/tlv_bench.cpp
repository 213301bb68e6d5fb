// BER-TLV decoding of card responses as the kernel meets them.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "libs/emv/tlv.h"

namespace {

emv::Bytes Hex(const char *text) { return emv::from_hex(text).value_or(emv::Bytes{}); }

// A 51-byte FCI of an application: nested templates, short objects.
const char kFci[] =
    "6F31 8407F0000000011010 A526 500B5445535420435245444954 870101 9F38069F1A029F3704"
    " 5F2D02656E BF0C059F4D020B0A";
// A 142-byte record of the default card: card number, dates, CVM list,
// action codes, CDOLs.
const char kRecord[] =
    "70818B5A0899900100000000105F24033012315F25032001015F3401019F0702FF008E0E0000"
    "00000000000042031E031F039F0D05DC4000A8009F0E0500100000009F0F05DC4004F8005F28"
    "0208409F420208405F300202019F080200018C159F02069F03069F1A0295055F2A029A039C01"
    "9F37048D178A029F02069F03069F1A0295055F2A029A039C019F3704";

void BM_TlvDecode(benchmark::State &state, const char *hex) {
  emv::Bytes bytes = Hex(hex);
  std::vector<emv::Tlv> objects;
  if (!emv::tlv_decode(bytes, objects) || objects.size() != 1) {
    state.SkipWithError("the sample is not one well-formed object");
    return;
  }
  for (auto _ : state) {
    objects.clear();
    bool ok = emv::tlv_decode(bytes, objects);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK_CAPTURE(BM_TlvDecode, fci, kFci);
BENCHMARK_CAPTURE(BM_TlvDecode, record, kRecord);

// A record template holding n two-byte-tag objects of 8 bytes: decoding
// should grow linearly with the object count.
void BM_TlvDecode_Objects(benchmark::State &state) {
  emv::Bytes content;
  for (int i = 0; i < state.range(0); ++i) {
    emv::Bytes object = emv::tlv_encode(0xDF01, emv::Bytes(8, static_cast<uint8_t>(i)));
    content.insert(content.end(), object.begin(), object.end());
  }
  emv::Bytes record = emv::tlv_encode(0x70, content);
  std::vector<emv::Tlv> objects;
  for (auto _ : state) {
    objects.clear();
    bool ok = emv::tlv_decode(record, objects);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(record.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TlvDecode_Objects)->RangeMultiplier(4)->Range(1, 256)->Complexity();

void BM_TlvFind(benchmark::State &state) {
  std::vector<emv::Tlv> objects;
  emv::tlv_decode(Hex(kRecord), objects);
  for (auto _ : state) benchmark::DoNotOptimize(emv::tlv_find(objects, 0x8D));
}
BENCHMARK(BM_TlvFind);

}  // namespace

BENCHMARK_MAIN();
