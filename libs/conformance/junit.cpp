/*
 * Builds the JUnit XML report. junit_xml counts failed and skipped reports, writes the testsuite
 * head and the suite properties, then adds case_xml for each report. case_xml writes the card,
 * rule, note, each check's expected and actual values and the command summary as properties, plus
 * a failure or skipped element and any output. All text passes through xml_text, which escapes
 * markup characters and writes each byte that does not begin a character XML 1.0 allows as \xNN
 * instead of copying it.
 */
#include "libs/conformance/junit.h"

#include <cstdio>

namespace conformance {
namespace {

// Length of the valid UTF-8 sequence at text[i] of a character XML 1.0
// allows, 0 when there is none.
size_t xml_character_length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // Control bytes below 0x20 other than tab, LF and CR are refused.
  if (lead < 0x80) return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
  // Lead bytes from 0x80 to 0xC1 give 0; these are bare continuation bytes and leads that could
  // only start an overlong two-byte form.
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes. For
  // example, C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  uint32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and the two non-characters XML excludes.
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // For example, E0 80 80 decodes to 0, which is below 0x800 and so overlong, and F4 90 80 80
  // decodes to above 0x10FFFF; both are refused.
  if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF ||
      code > 0x10FFFF)
    return 0;
  return length;
}

std::string property(const std::string &indent, const std::string &name, const std::string &value) {
  return indent + "<property name=\"" + xml_text(name) + "\" value=\"" + xml_text(value) + "\"/>\n";
}

std::string case_xml(const CaseReport &report) {
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", report.seconds);
  // report.c must point at a Case that is still alive.
  std::string xml = "  <testcase classname=\"battery\" name=\"" + xml_text(report.c->name) + "\" time=\"" + time + "\">\n";
  xml += "    <properties>\n";
  const std::string indent = "      ";
  xml += property(indent, "card", report.c->card);
  xml += property(indent, "rule", report.c->rule);
  if (!report.c->note.empty()) xml += property(indent, "note", report.c->note);
  for (const Check &check : report.checks) {
    xml += property(indent, "expected." + check.what, check.expected);
    xml += property(indent, "actual." + check.what, check.actual);
  }
  xml += property(indent, "commands", report.commands);
  xml += "    </properties>\n";
  if (report.outcome == Outcome::Fail) xml += "    <failure message=\"" + xml_text(report.message) + "\"/>\n";
  if (report.outcome == Outcome::Skip) xml += "    <skipped message=\"" + xml_text(report.message) + "\"/>\n";
  // Element text keeps tabs and newlines literal, so the card record stays readable line by line.
  if (!report.output.empty()) xml += "    <system-out>" + xml_text(report.output, false) + "</system-out>\n";
  return xml + "  </testcase>\n";
}

}  // namespace

std::string xml_text(std::string_view text, bool in_attribute) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = xml_character_length(text, i);
    // Only one byte is escaped at a time, so the bytes after a bad lead are judged again; for
    // example, FF 41 becomes \xFFA.
    if (length == 0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += escaped;
      ++i;
      continue;
    }
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // In attributes a parser would fold them into blanks, and a bare CR
      // becomes LF anywhere.
      case '\t': out += in_attribute ? "&#9;" : "\t"; break;
      case '\n': out += in_attribute ? "&#10;" : "\n"; break;
      // A CR is always written as a character reference, in attributes and in element text alike.
      case '\r': out += "&#13;"; break;
      default: out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string junit_xml(const std::vector<std::string> &suite_properties, const std::vector<CaseReport> &reports,
                      double seconds) {
  size_t failures = 0, skipped = 0;
  for (const CaseReport &report : reports) {
    // Each comparison adds 0 or 1.
    failures += report.outcome == Outcome::Fail;
    skipped += report.outcome == Outcome::Skip;
  }
  char head[256];
  std::snprintf(head, sizeof head,
                "<testsuite name=\"emv-conformance\" tests=\"%zu\" failures=\"%zu\" errors=\"0\" skipped=\"%zu\" "
                "time=\"%.3f\">\n",
                reports.size(), failures, skipped, seconds);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += head;
  xml += "  <properties>\n";
  for (const std::string &name_value : suite_properties) {
    const size_t equals = name_value.find('=');
    xml += property("    ", name_value.substr(0, equals), name_value.substr(equals + 1));
  }
  xml += "  </properties>\n";
  for (const CaseReport &report : reports) xml += case_xml(report);
  return xml + "</testsuite>\n";
}

}  // namespace conformance
