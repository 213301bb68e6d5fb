#!/usr/bin/env bash
# Other PC/SC programs see the card emv-vcard puts into the vpcd slot:
# pcsc_scan reads its ATR, and cardpeek (when installed) selects the PSE.
# Usage: independent_readers.sh EMV_VCARD PROFILE_JSON. Exit 77: no service.
set -uo pipefail
vcard=$1
profile=$2
source "$(dirname "$0")/vpcd_slot.sh"

need_service

# The ATR as pcsc_scan prints it: bytes in pairs separated by blanks.
atr=$(sed -n 's/.*"atr": *"\([0-9A-Fa-f]*\)".*/\1/p' "$profile" | sed 's/../& /g; s/ $//')
[[ -n $atr ]] || { echo "no ATR in $profile"; exit 1; }


work=$(mktemp -d)
trap 'kill $vcard_pid 2>/dev/null; wait $vcard_pid 2>/dev/null; rm -rf "$work"' EXIT
wait_slot_empty
"$vcard" --card "$profile" --remove-after 30 >"$work/vcard.log" 2>&1 &
vcard_pid=$!

failed=0
# -n: no ATR analysis, which would fetch a card list from the network.
if timeout 10 pcsc_scan -n -t 2 </dev/null 2>&1 | head -c 20000 >"$work/scan.log"; grep -qF "ATR: $atr" "$work/scan.log"; then
  echo "pcsc_scan: ATR $atr"
else
  echo "pcsc_scan did not show ATR $atr:"; cat "$work/scan.log"; failed=1
fi

if command -v cardpeek >/dev/null; then
  # cardpeek asks on its first run whether to create its folder: yes, then ok.
  mkdir "$work/home"
  printf '1\n1\n' | HOME=$work/home timeout 20 cardpeek -c -e 'os.exit(0)' 2>&1 | head -c 20000 >/dev/null
  lua='card.connect()
print("ATR=" .. tostring(card.last_atr()))
local sw, resp = card.send(bytes.new(8, "00A404000E315041592E5359532E444446303100"))
print(string.format("SW=%04X", sw))
card.disconnect()
os.exit(0)'
  HOME=$work/home timeout 20 cardpeek -c -r "pcsc://$slot" -e "$lua" </dev/null 2>&1 | head -c 20000 >"$work/cardpeek.log"
  if grep -q "ATR=${atr// /}\$" "$work/cardpeek.log" && grep -q "SW=9000" "$work/cardpeek.log"; then
    echo "cardpeek: ATR and SELECT PSE 9000"
  else
    echo "cardpeek did not read the card:"; cat "$work/cardpeek.log"; failed=1
  fi
else
  echo "cardpeek not installed: not tried"
fi
exit $failed
