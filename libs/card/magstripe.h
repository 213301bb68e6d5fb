// The card's magnetic stripe as a COM-port reader reads it.
#pragma once

#include <string>

#include "libs/card/profile.h"

namespace emv::card {

// Track texts with their start and end sentinels: "%B…^NAME/…^…?" and
// ";…=…?"; empty when the profile has no such track.
std::string track1_text(const Profile &profile);
std::string track2_text(const Profile &profile);

// Both tracks as the stripe reader delivers them: track 1, CR, track 2.
Bytes stripe_bytes(const Profile &profile);

}  // namespace emv::card
