#!/usr/bin/env bash
# The battery's power, measured: our kernel built with one deliberate fault
# at a time (the table below), each library run through the whole battery
# twice, as this project's kernel and as another kernel (its trace hidden,
# the battery's setups given as that kernel's own). A fault the battery lets
# pass in a mode survives; the goal is none in either.
#
#   scripts/mutation.sh [--windows] [NAME...]   # every fault when none is named
#
# --windows: each fault also built as the 32-bit emv_ker.dll and run through
# the battery on the Windows console under Wine, as another kernel (about a
# minute and a half a fault; needs scripts/build-windows.sh's bench).
#
# Needs the bench (scripts/build.sh); builds the faulty kernels from a copy of
# the sources in MUTATION_DIR (default build-mutation/). Exit status: 0 no
# fault survives, 1 one does, 2 a fault no longer applies to the sources.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${BENCH_DIR:-$root/build/bench}
work=${MUTATION_DIR:-$root/build-mutation}
runner=$bench/emv-conformance
windows_bench=${WINDOWS_BENCH_DIR:-$root/build-win32/bench}
windows=false
if [[ ${1:-} == --windows ]]; then
  windows=true
  shift
fi

# NAME@FILE@WHAT THE SOURCE SAYS@WHAT THE FAULTY KERNEL SAYS INSTEAD (literal
# texts of libs/emv_ker/FILE; each must occur there exactly once)
faults=$(cat <<'EOF'
oda_failure_bits_never_set@oda.cpp@  if (check == Check::Ok) return;@  return;
oda_never_performed@oda.cpp@  set_tsi(ctx.data, tsi::kOdaPerformed);@  return Flow::Continue;
cda_not_asked_for@generate_ac.cpp@  bool cda = ctx.oda == OdaMethod::Cda && ctx.cda_key_ready && requested != Cryptogram::Aac;@  bool cda = false;
cda_asked_for_aac@generate_ac.cpp@  bool cda = ctx.oda == OdaMethod::Cda && ctx.cda_key_ready && requested != Cryptogram::Aac;@  bool cda = ctx.oda == OdaMethod::Cda && ctx.cda_key_ready;
cda_hash_unchecked@oda.cpp@  if (!std::ranges::equal(sha1(hashed), rest.subspan(9, 20))) return false;@  (void)hashed;
cda_cid_unchecked@oda.cpp@  if (rest[0] != cid->value[0]) return false;@  (void)rest;
cda_missing_signature_accepted@oda.cpp@  if (!signature || !cid || cid->value.size() != 1 ||@  if (!signature) return true; if (!cid || cid->value.size() != 1 ||
sda_signature_unchecked@oda.cpp@  if (check == Check::Ok && ctx.oda == OdaMethod::Sda) check = verify_static_signature(ctx.data, issuer, static_data);@  (void)issuer;
dda_refusal_tolerated@oda.cpp@  if (!reply.ok()) return card_error(ctx, "INTERNAL AUTHENTICATE refused");@
ddol_without_unpredictable_number_accepted@oda.cpp@      std::ranges::none_of(ddol, [](const DolEntry &e) { return e.tag == 0x9F37; })) {@      false) {
certificate_expiry_ignored@certificates.cpp@  return expired(date_number(mmyy, DateForm::Mmyy), today);@  return (void)mmyy, (void)today, false;
expired_ca_key_accepted@certificates.cpp@  if (!ca || expired(date_number(ca->expiry), today)) return Check::Failed;@  if (!ca) return Check::Failed;
revocation_list_ignored@certificates.cpp@setup.is_revoked(rid, (*index)[0], rec.subspan(8, 3))@false
issuer_identifier_unchecked@certificates.cpp@ || !issuer_matches_pan(rec.subspan(2, 4), pan) ||@ ||
icc_certificate_pan_unchecked@certificates.cpp@  if (!std::ranges::equal(rec.subspan(2, 10), pan_padded) || certificate_expired@  if (certificate_expired
years_all_20yy@data_dictionary.cpp@  unsigned year = yy < 50 ? 2000 + yy : 1900 + yy;@  unsigned year = 2000 + yy;
card_data_formats_unchecked@data_dictionary.cpp@  return format_fault(rule->format, value);@  return std::nullopt;
repeated_objects_accepted@context.cpp@    if (!seen.insert(object.tag).second) {@    if (!seen.insert(object.tag).second && false) {
afl_sfi_0_or_31_read@read_records.cpp@    if (entry.sfi < 1 || entry.sfi > 30 || entry.first < 1@    if (entry.first < 1
bytes_after_record_template_accepted@read_records.cpp@objects.size() == 1 && objects[0].tag == 0x70;@!objects.empty() && objects[0].tag == 0x70;
effective_date_ignored@restrictions.cpp@  if (effective && date_number(*effective).value_or(UINT32_MAX) > today) set_tvr(ctx.data, tvr::kNotYetEffective);@  (void)effective;
expiry_date_ignored@restrictions.cpp@  if (expiry && date_number(*expiry).value_or(0) < today) set_tvr(ctx.data, tvr::kExpired);@  (void)expiry;
usage_control_ignored@restrictions.cpp@  if (auc && !usage_allowed(ctx.data, *auc)) set_tvr(ctx.data, tvr::kServiceNotAllowed);@  (void)auc;
application_version_ignored@restrictions.cpp@  if (card && terminal && *card != *terminal) set_tvr(ctx.data, tvr::kDifferentVersions);@  (void)card, (void)terminal;
pin_never_asked@cvm.cpp@  uint8_t answer = get_pin(0, block, &length, EMV_PIN_BLOCK_LEN);@  uint8_t answer = 0; length = EMV_PIN_BLOCK_LEN;
cvm_amount_condition_ignored@cvm.cpp@    case 0x06: return in_app_currency(data) && amount < list.x;@    case 0x06: return true;
cvm_next_rule_never_applied@cvm.cpp@    if (!(code & kApplyNextIfFailed)) break;@    break;
unrecognised_cvm_not_flagged@cvm.cpp@    set_tvr(ctx.data, tvr::kUnrecognisedCvm);@
floor_limit_ignored@risk_management.cpp@  if (amount >= floor_limit) set_tvr(ctx.data, tvr::kFloorLimitExceeded);@  (void)amount, (void)floor_limit;
random_selection_skipped@risk_management.cpp@  if (randomly_selected(ctx.setup.random, amount, floor_limit, random)) set_tvr(ctx.data, tvr::kRandomlySelectedOnline);@  (void)random;
velocity_check_skipped@risk_management.cpp@  return check_velocity(ctx);@  return Flow::Continue;
new_card_not_flagged@risk_management.cpp@  if (*last_online == 0) set_tvr(ctx.data, tvr::kNewCard);@
issuer_action_denial_ignored@action_analysis.cpp@ctx.setup.tac_denial, 0x9F0E, 0x00)@ctx.setup.tac_denial, 0, 0x00)
terminal_action_online_ignored@action_analysis.cpp@  return tvr_matches(ctx.data, ctx.setup.tac_online, 0x9F0F, 0xFF) ? Cryptogram::Arqc : Cryptogram::Tc;@  return Cryptogram::Tc;
cryptogram_above_request_accepted@generate_ac.cpp@  return rank(type) <= rank(static_cast<uint8_t>(requested));@  return rank(type) < 3;
arqc_at_second_ac_accepted@generate_ac.cpp@  if (round == AcRound::Second && type == static_cast<uint8_t>(Cryptogram::Arqc)) return false;@
issuer_authentication_skipped@online.cpp@  return issuer_authentication(ctx);@  return Flow::Continue;
wrong_arpc_accepted@online.cpp@  if (!reply.ok()) set_tvr(ctx.data, tvr::kIssuerAuthFailed);@
gpo_refusal_not_next_application@initiate.cpp@  if (reply.sw == 0x6985) return Initiation::ConditionsNotSatisfied;@
dropped_application_data_kept@transaction.cpp@        before.restore(ctx);@
EOF
)

fail() { echo "mutation.sh: $*" >&2; exit 2; }
[[ -x $runner ]] || fail "no $runner: run scripts/build.sh first"

# The sources once, and a build of the kernel alone from them; ccache serves
# every file a fault leaves alone.
mkdir -p "$work"
# (tar, not rsync: it is on every Debian machine)
rm -rf "$work/src" && mkdir -p "$work/src"
# -m: fresh times, so that no object of an earlier run's fault looks newer.
tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xmf -
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$work/src
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >"$work/configure.log" ||
  fail "configure failed: $work/configure.log"
if $windows; then
  [[ -f $windows_bench/emv-conformance.exe ]] || fail "no $windows_bench/emv-conformance.exe: run scripts/build-windows.sh first"
  cmake -S "$work/src" -B "$work/build-win32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/src/cmake/mingw-w64-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >"$work/configure-win32.log" ||
    fail "Windows configure failed: $work/configure-win32.log"
fi

chosen=("$@")
picked() {
  ((${#chosen[@]} == 0)) && return 0
  local name
  for name in "${chosen[@]}"; do [[ $name == "$1" ]] && return 0; done
  return 1
}

# run_battery NAME MODE: "caught" (a case failed) or "SURVIVED". Modes: ours,
# other (trace hidden, setups given as the kernel's own), windows (the DLL
# on the Windows console, as another kernel).
run_battery() {
  local name=$1 mode=$2 status=0 args
  case $mode in
    ours) args=(--kernel "$work/kernels/$name/libemv_ker.so") ;;
    other) args=(--kernel "$work/kernels/$name/libemv_ker.so" --no-trace --setups "$bench/battery/setups") ;;
    windows) args=(--windows --windows-bench "$windows_bench" --kernel "$work/kernels/$name/emv_ker.dll" --no-trace
                   --setups "$windows_bench/battery/setups") ;;
  esac
  "$runner" "${args[@]}" -j2 --junit "$work/reports/$name-$mode.xml" >"$work/reports/$name-$mode.txt" 2>&1 ||
    status=$?
  case $status in
    1) echo "caught ($(grep -c ' fail ' "$work/reports/$name-$mode.txt") cases)" ;;
    0) echo "SURVIVED" ;;
    *) echo "ERROR $status" ;;
  esac
}

# build_kernel NAME: the kernel as the sources in $work/src now stand.
build_kernel() {
  cmake --build "$work/build" --target emv_ker >"$work/reports/$1-build.txt" 2>&1 || return 1
  if $windows; then
    cmake --build "$work/build-win32" --target emv_ker >>"$work/reports/$1-build.txt" 2>&1 || return 1
  fi
  mkdir -p "$work/kernels/$1"
  cp "$work/build/bench/libemv_ker.so" "$work/kernels/$1/"
  if $windows; then cp "$work/build-win32/bench/emv_ker.dll" "$work/kernels/$1/"; fi
}

modes=(ours other)
if $windows; then modes+=(windows); fi

mkdir -p "$work/kernels" "$work/reports"
# Without a fault the battery must pass in both modes, or no count means anything.
build_kernel unchanged || fail "the kernel does not build: $work/reports/unchanged-build.txt"
for mode in "${modes[@]}"; do
  verdict=$(run_battery unchanged "$mode")
  [[ $verdict == SURVIVED ]] || fail "the kernel without a fault does not pass the battery as $mode: $work/reports/unchanged-$mode.txt"
done
survivors=0 stale=0
printf '%-44s %-22s %-22s %s\n' FAULT "AS OUR KERNEL" "AS ANOTHER KERNEL" "$($windows && echo "AS A WINDOWS DLL")"
while IFS='@' read -r name file from to; do
  picked "$name" || continue
  source_file=$work/src/libs/emv_ker/$file
  cp "$root/libs/emv_ker/$file" "$source_file"
  count=$(FROM=$from perl -0ne 'print scalar(() = /\Q$ENV{FROM}\E/g)' "$source_file")
  if [[ $count != 1 ]]; then
    echo "$name: the text occurs $count times in $file, not once" >&2
    stale=$((stale + 1))
    continue
  fi
  FROM=$from TO=$to perl -0pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/' "$source_file"
  built=true
  build_kernel "$name" || built=false
  cp "$root/libs/emv_ker/$file" "$source_file"
  if ! $built; then
    echo "$name: does not build (see $work/reports/$name-build.txt)" >&2
    stale=$((stale + 1))
    continue
  fi
  row=$(printf '%-44s' "$name") caught_in_all=true
  for mode in "${modes[@]}"; do
    verdict=$(run_battery "$name" "$mode")
    [[ $verdict == caught* ]] || caught_in_all=false
    row+=$(printf ' %-22s' "$verdict")
  done
  $caught_in_all || survivors=$((survivors + 1))
  echo "${row%"${row##*[! ]}"}"
done <<<"$faults"

echo "# $survivors surviving, $stale no longer applying; reports in $work/reports"
((stale == 0)) || exit 2
((survivors == 0))
