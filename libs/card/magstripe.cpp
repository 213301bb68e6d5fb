/*
 * Renders a profile's track texts with sentinels, and the stripe as both tracks joined by CR.
 */
#include "libs/card/magstripe.h"

namespace emv::card {

namespace {

// An empty track stays empty, with no sentinels; "B123" with '%' gives "%B123?".
std::string framed(char start, const std::string &text) { return text.empty() ? std::string() : start + text + '?'; }

}  // namespace

std::string track1_text(const Profile &profile) { return framed('%', profile.track1); }

std::string track2_text(const Profile &profile) { return framed(';', profile.track2); }

Bytes stripe_bytes(const Profile &profile) {
  // The CR is present even when one or both tracks are empty.
  const std::string stripe = track1_text(profile) + '\r' + track2_text(profile);
  return Bytes(stripe.begin(), stripe.end());
}

}  // namespace emv::card
