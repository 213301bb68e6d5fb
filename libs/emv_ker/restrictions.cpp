#include "libs/emv_ker/restrictions.h"

#include <cstdint>

#include "libs/emv_ker/data_dictionary.h"
#include "libs/emv_ker/tvr.h"

namespace emv::kernel {
namespace {

// Application Usage Control (9F07) byte 1 and 2.
constexpr uint8_t kDomesticCash = 0x80, kInternationalCash = 0x40;
constexpr uint8_t kDomesticGoods = 0x20, kInternationalGoods = 0x10;
constexpr uint8_t kDomesticServices = 0x08, kInternationalServices = 0x04;
constexpr uint8_t kAtm = 0x02, kNotAtm = 0x01;
constexpr uint8_t kDomesticCashback = 0x80, kInternationalCashback = 0x40;

// Transaction types (9C).
constexpr uint8_t kCash = 0x01, kCashback = 0x09;

void check_versions(TransactionContext &ctx) {
  auto card = ctx.data.get(0x9F08), terminal = ctx.data.get(0x9F09);
  if (card && terminal && *card != *terminal) set_tvr(ctx.data, tvr::kDifferentVersions);
}

// An ATM: a financial institution's unattended terminal (types 14-16) that
// dispenses cash (additional capabilities byte 1, bit 8).
bool is_atm(const DataStore &data) {
  Bytes type = data.get(0x9F35).value_or(Bytes{0});
  Bytes additional = data.get(0x9F40).value_or(Bytes{0});
  return type.size() == 1 && type[0] >= 0x14 && type[0] <= 0x16 && !additional.empty() && (additional[0] & 0x80);
}

bool usage_allowed(const DataStore &data, const Bytes &auc) {
  // A usage control that cannot be read allows nothing.
  if (auc.size() != 2) return false;
  if (!(auc[0] & (is_atm(data) ? kAtm : kNotAtm))) return false;
  auto country = data.get(0x5F28);
  // Without the issuer country the terminal cannot tell domestic from abroad.
  if (!country) return true;
  bool domestic = *country == data.get(0x9F1A).value_or(Bytes{});
  uint8_t type = first_byte(data, 0x9C);
  if (type == kCash) return auc[0] & (domestic ? kDomesticCash : kInternationalCash);
  bool goods_or_services = auc[0] & (domestic ? (kDomesticGoods | kDomesticServices)
                                              : (kInternationalGoods | kInternationalServices));
  if (type == kCashback) return goods_or_services && (auc[1] & (domestic ? kDomesticCashback : kInternationalCashback));
  return goods_or_services;
}

void check_usage_control(TransactionContext &ctx) {
  auto auc = ctx.data.get(0x9F07);
  if (auc && !usage_allowed(ctx.data, *auc)) set_tvr(ctx.data, tvr::kServiceNotAllowed);
}

// A date that is no date passes neither check.
void check_dates(TransactionContext &ctx) {
  uint32_t today = date_number(ctx.today()).value_or(0);
  auto effective = ctx.data.get(0x5F25), expiry = ctx.data.get(0x5F24);
  if (effective && date_number(*effective).value_or(UINT32_MAX) > today) set_tvr(ctx.data, tvr::kNotYetEffective);
  if (expiry && date_number(*expiry).value_or(0) < today) set_tvr(ctx.data, tvr::kExpired);
}

}  // namespace

void processing_restrictions(TransactionContext &ctx) {
  ctx.trace.step("processing restrictions");
  check_versions(ctx);
  check_usage_control(ctx);
  check_dates(ctx);
}

}  // namespace emv::kernel
