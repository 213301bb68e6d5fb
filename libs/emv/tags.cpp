/*
 * Maps EMV tag numbers to descriptive names for traces. The names sit in one constant table
 * ordered by tag number, and a compile-time check proves that order. tag_name relies on the order
 * to binary-search the table. Tag numbers are the tag bytes packed big-endian, as the TLV reader
 * builds them, so the bytes 9F 02 are 0x9F02.
 */
#include "libs/emv/tags.h"

#include <algorithm>
#include <iterator>

namespace emv {

namespace {

// One table row. name points to a string literal, so the pointer tag_name hands out stays valid
// for the whole run.
struct TagName {
  uint32_t tag;
  const char *name;
};

// Ordered by numeric value, not by the look of the bytes. Every one-byte tag (0x42 to 0xA5) comes
// before every two-byte tag, so 0x5F20 follows 0xA5, and 0xBF0C comes last, after 0x9F7C. A new
// row must go where its number falls, or the build stops at the check below. 0x8F and 0x9F22 carry
// the same name but are distinct tags, so both rows stay. A tag with no row simply has no name.
constexpr TagName tag_names[] = {
    {0x42, "Issuer Identification Number (IIN)"},
    {0x4F, "Application Dedicated File (ADF) Name"},
    {0x50, "Application Label"},
    {0x57, "Track 2 Equivalent Data"},
    {0x5A, "Application Primary Account Number (PAN)"},
    {0x61, "Application Template"},
    {0x6F, "File Control Information (FCI) Template"},
    {0x70, "READ RECORD Response Message Template"},
    {0x71, "Issuer Script Template 1"},
    {0x72, "Issuer Script Template 2"},
    {0x73, "Directory Discretionary Template"},
    {0x77, "Response Message Template Format 2"},
    {0x80, "Response Message Template Format 1"},
    {0x81, "Amount, Authorised (Binary)"},
    {0x82, "Application Interchange Profile"},
    {0x83, "Command Template"},
    {0x84, "Dedicated File (DF) Name"},
    {0x86, "Issuer Script Command"},
    {0x87, "Application Priority Indicator"},
    {0x88, "Short File Identifier (SFI)"},
    {0x89, "Authorisation Code"},
    {0x8A, "Authorisation Response Code"},
    {0x8C, "Card Risk Management Data Object List 1 (CDOL1)"},
    {0x8D, "Card Risk Management Data Object List 2 (CDOL2)"},
    {0x8E, "Cardholder Verification Method (CVM) List"},
    {0x8F, "Certification Authority Public Key Index"},
    {0x90, "Issuer Public Key Certificate"},
    {0x91, "Issuer Authentication Data"},
    {0x92, "Issuer Public Key Remainder"},
    {0x93, "Signed Static Application Data"},
    {0x94, "Application File Locator (AFL)"},
    {0x95, "Terminal Verification Results"},
    {0x97, "Transaction Certificate Data Object List (TDOL)"},
    {0x98, "Transaction Certificate (TC) Hash Value"},
    {0x99, "Transaction Personal Identification Number (PIN) Data"},
    {0x9A, "Transaction Date"},
    {0x9B, "Transaction Status Information"},
    {0x9C, "Transaction Type"},
    {0x9D, "Directory Definition File (DDF) Name"},
    {0xA5, "File Control Information (FCI) Proprietary Template"},
    {0x5F20, "Cardholder Name"},
    {0x5F24, "Application Expiration Date"},
    {0x5F25, "Application Effective Date"},
    {0x5F28, "Issuer Country Code"},
    {0x5F2A, "Transaction Currency Code"},
    {0x5F2D, "Language Preference"},
    {0x5F30, "Service Code"},
    {0x5F34, "Application Primary Account Number (PAN) Sequence Number"},
    {0x5F36, "Transaction Currency Exponent"},
    {0x5F50, "Issuer URL"},
    {0x5F53, "International Bank Account Number (IBAN)"},
    {0x5F54, "Bank Identifier Code (BIC)"},
    {0x5F55, "Issuer Country Code (alpha2 format)"},
    {0x5F56, "Issuer Country Code (alpha3 format)"},
    {0x5F57, "Account Type"},
    {0x9F01, "Acquirer Identifier"},
    {0x9F02, "Amount, Authorised (Numeric)"},
    {0x9F03, "Amount, Other (Numeric)"},
    {0x9F04, "Amount, Other (Binary)"},
    {0x9F05, "Application Discretionary Data"},
    {0x9F06, "Application Identifier (AID) - terminal"},
    {0x9F07, "Application Usage Control"},
    {0x9F08, "Application Version Number (ICC)"},
    {0x9F09, "Application Version Number (Terminal)"},
    {0x9F0B, "Cardholder Name Extended"},
    {0x9F0D, "Issuer Action Code - Default"},
    {0x9F0E, "Issuer Action Code - Denial"},
    {0x9F0F, "Issuer Action Code - Online"},
    {0x9F10, "Issuer Application Data"},
    {0x9F11, "Issuer Code Table Index"},
    {0x9F12, "Application Preferred Name"},
    {0x9F13, "Last Online Application Transaction Counter (ATC) Register"},
    {0x9F14, "Lower Consecutive Offline Limit"},
    {0x9F15, "Merchant Category Code"},
    {0x9F16, "Merchant Identifier"},
    {0x9F17, "Personal Identification Number (PIN) Try Counter"},
    {0x9F18, "Issuer Script Identifier"},
    {0x9F19, "Token Requestor ID"},
    {0x9F1A, "Terminal Country Code"},
    {0x9F1B, "Terminal Floor Limit"},
    {0x9F1C, "Terminal Identification"},
    {0x9F1D, "Terminal Risk Management Data"},
    {0x9F1E, "Interface Device (IFD) Serial Number"},
    {0x9F1F, "Track 1 Discretionary Data"},
    {0x9F20, "Track 2 Discretionary Data"},
    {0x9F21, "Transaction Time"},
    {0x9F22, "Certification Authority Public Key Index"},
    {0x9F23, "Upper Consecutive Offline Limit"},
    {0x9F26, "Application Cryptogram"},
    {0x9F27, "Cryptogram Information Data"},
    {0x9F2D, "ICC PIN Encipherment Public Key Certificate"},
    {0x9F2E, "ICC PIN Encipherment Public Key Exponent"},
    {0x9F2F, "ICC PIN Encipherment Public Key Remainder"},
    {0x9F32, "Issuer Public Key Exponent"},
    {0x9F33, "Terminal Capabilities"},
    {0x9F34, "Cardholder Verification Method (CVM) Results"},
    {0x9F35, "Terminal Type"},
    {0x9F36, "Application Transaction Counter (ATC)"},
    {0x9F37, "Unpredictable Number"},
    {0x9F38, "Processing Options Data Object List (PDOL)"},
    {0x9F39, "Point-of-Service (POS) Entry Mode"},
    {0x9F3A, "Amount, Reference Currency"},
    {0x9F3B, "Application Reference Currency"},
    {0x9F3C, "Transaction Reference Currency Code"},
    {0x9F3D, "Transaction Reference Currency Exponent"},
    {0x9F40, "Additional Terminal Capabilities"},
    {0x9F41, "Transaction Sequence Counter"},
    {0x9F42, "Application Currency Code"},
    {0x9F43, "Application Reference Currency Exponent"},
    {0x9F44, "Application Currency Exponent"},
    {0x9F45, "Data Authentication Code"},
    {0x9F46, "ICC Public Key Certificate"},
    {0x9F47, "ICC Public Key Exponent"},
    {0x9F48, "ICC Public Key Remainder"},
    {0x9F49, "Dynamic Data Authentication Data Object List (DDOL)"},
    {0x9F4A, "Static Data Authentication Tag List"},
    {0x9F4B, "Signed Dynamic Application Data"},
    {0x9F4C, "ICC Dynamic Number"},
    {0x9F4D, "Log Entry"},
    {0x9F4E, "Merchant Name and Location"},
    {0x9F4F, "Log Format"},
    {0x9F5B, "Issuer Script Results"},
    {0x9F7C, "Customer Exclusive Data"},
    {0xBF0C, "File Control Information (FCI) Issuer Discretionary Data"},
};

// Kept sorted so a binary search finds names; the check runs at compile time.
constexpr bool sorted_by_tag() {
  // Each neighbouring pair must be strictly increasing, so a repeated tag fails just as an
  // out-of-order one does, and each tag keeps exactly one name.
  for (size_t i = 1; i < std::size(tag_names); ++i)
    if (tag_names[i - 1].tag >= tag_names[i].tag) return false;
  return true;
}
// Evaluated during compilation, so a misordered table never builds and the search below never
// meets an unsorted range.
static_assert(sorted_by_tag(), "tag_names must be sorted by tag and without duplicates");

}  // namespace

// Logarithmic lookup over the sorted table. The result points into static storage, so the caller
// must not free it.
const char *tag_name(uint32_t tag) {
  // lower_bound finds the first row whose tag is not below the wanted one. For 0x9F24, which has
  // no row, that is the 0x9F26 row.
  auto found = std::lower_bound(std::begin(tag_names), std::end(tag_names), tag,
                                [](const TagName &entry, uint32_t wanted) { return entry.tag < wanted; });
  // Only an exact match counts, so 0x9F24 yields nullptr. A tag above 0xBF0C runs off the end and
  // also yields nullptr.
  return found != std::end(tag_names) && found->tag == tag ? found->name : nullptr;
}

}  // namespace emv
