# The vpcd slot as the PC/SC test scripts see it; sourced by them.
slot="Virtual PCD 00 00"

# Exit 77 (skipped) unless a PC/SC service lists the vpcd slot.
need_service() {
  timeout 3 pcsc_scan -r </dev/null 2>/dev/null | grep -qF "$slot" || { echo "no PC/SC service with vpcd: skipped"; exit 77; }
}

# Waits until the service reports the slot empty twice in a row: a card
# inserted before it settled on the last one gone would go unseen.
wait_slot_empty() {
  local empty=0
  for _ in $(seq 20); do
    if timeout 4 pcsc_scan -n -t 1 </dev/null 2>/dev/null | grep -a -A2 "Reader 0: $slot" | grep -q "Card removed"; then
      ((++empty >= 2)) && return 0
    else
      empty=0
    fi
  done
  echo "the slot $slot stays occupied"
  exit 1
}

# Waits until the service reports a card in the slot: a card just inserted
# is seen by the service's next look at the driver, not at once.
wait_slot_holds_card() {
  for _ in $(seq 20); do
    timeout 4 pcsc_scan -n -t 1 </dev/null 2>/dev/null | grep -a -A2 "Reader 0: $slot" | grep -q "Card inserted" &&
      return 0
  done
  echo "the slot $slot stays empty"
  exit 1
}
