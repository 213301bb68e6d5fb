// The runner judges other people's kernels: a table it misreads, evidence
// it misparses or a report a CI server cannot read would pass a faulty
// kernel or hide why it failed.
#include <gtest/gtest.h>

#include "libs/conformance/battery_table.h"
#include "libs/conformance/evidence.h"
#include "libs/conformance/junit.h"
#include "libs/conformance/verdict.h"

namespace {

using namespace conformance;

TEST(BatteryTable, ReadsCasesWithContinuationsQuotesAndOptions) {
  std::string error;
  auto cases = parse_table(
      "# a comment with a \" quote\n"
      "\n"
      "default cards/d.json 0x10 rule=\"EMV Book 3, 10.9\" \\\n"
      "    ac1=ARQC+CDA cdol1.95=0000048000/FFFFFFFF00 \\\n"
      "    pin=asked\n"
      "closing cards/d.json 0x03|0x14 operator=close-at-pin setup=offline.cfg rule=\"say \\\"why\\\"\" note=\"a note\"\n",
      error);
  ASSERT_TRUE(cases) << error;
  ASSERT_EQ(cases->size(), 2u);
  const Case &first = (*cases)[0];
  // A continued case keeps the line it starts on: 3, after the comment and the blank line, not 5
  // where it ends.
  EXPECT_EQ(first.line, 3);
  EXPECT_EQ(first.rule, "EMV Book 3, 10.9");
  // Results are read from their 0x hex form, so "0x10" gives 16.
  EXPECT_EQ(first.results, std::vector<int>{0x10});
  // The rule goes to its own field and is not an expectation, so the three here are ac1, cdol1.95
  // and pin, in table order.
  ASSERT_EQ(first.expectations.size(), 3u);
  EXPECT_EQ(first.expectations[1].key, "cdol1.95");
  // Expected value and mask are kept together as one string; the part after '/' masks the bytes
  // before it.
  EXPECT_EQ(first.expectations[1].value, "0000048000/FFFFFFFF00");
  const Case &second = (*cases)[1];
  EXPECT_EQ(second.line, 6);
  EXPECT_EQ(second.results, (std::vector<int>{0x03, 0x14}));
  // Operator, setup and note also land in their own fields rather than in the expectations.
  EXPECT_EQ(second.op, Operator::CloseAtPin);
  EXPECT_EQ(second.setup, "offline.cfg");
  // Backslash-escaped quotes inside a quoted value come out as plain quotes.
  EXPECT_EQ(second.rule, "say \"why\"");
  EXPECT_EQ(second.note, "a note");
}

// A table the parser must refuse. The name becomes the test name, and reason is a piece of text
// that the error must contain.
struct BadTable {
  const char *name;
  const char *text;
  const char *reason;
};

class BatteryTableErrors : public ::testing::TestWithParam<BadTable> {};

// Only containment is checked, so the error may say more than the reason, such as the full line
// prefix.
TEST_P(BatteryTableErrors, RefusesWithTheLineAndWhy) {
  std::string error;
  EXPECT_FALSE(parse_table(GetParam().text, error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BatteryTableErrors,
    ::testing::Values(BadTable{"NoRule", "a c.json 0x10 ac1=TC\n", "line 1: case a names no rule"},
                      BadTable{"UnknownCheck", "a c.json 0x10 rule=r tvr=00\n", "tvr: no such check"},
                      BadTable{"BadCryptogram", "a c.json 0x10 rule=r ac2=TC+SDA\n", "ac2: AAC, TC or ARQC"},
                      BadTable{"MaskOfOtherLength", "a c.json 0x10 rule=r cdol1.95=0000/FF\n", "cdol1.95: HEX"},
                      BadTable{"TagNotHex", "a c.json 0x10 rule=r cdol2.TVR=00\n", "cdol2.TVR: the tag"},
                      BadTable{"BadCount", "a c.json 0x10 rule=r ia=one\n", "ia: a count"},
                      BadTable{"BadReads", "a c.json 0x10 rule=r reads=1-2\n", "reads: SFI.RECORD"},
                      BadTable{"BadResult", "a c.json 16 rule=r\n", "result '16'"},
                      BadTable{"BadOperator", "a c.json 0x10 rule=r operator=wait\n", "operator is"},
                      BadTable{"OpenQuote", "\na c.json 0x10 rule=\"r\n", "line 2: a quote is not closed"},
                      BadTable{"NotKeyValue", "a c.json 0x10 rule=r ARQC\n", "'ARQC' is not key=value"},
                      BadTable{"SameNameTwice", "a c.json 0x10 rule=r\na d.json 0x10 rule=r\n", "line 2: case a again"}),
    [](const auto &info) { return std::string(info.param.name); });

// A record as the virtual card writes it: a DDA card going online.
constexpr const char *kRecord =
    "transaction 1 3B68\n"
    "command 1 SELECT\n capdu 00A40400\n rapdu 6A82\n sw 6A82\n name A0000000031010\n"
    "command 2 SELECT\n capdu 00A40400\n rapdu 6F009000\n sw 9000\n name F0000000011010\n"
    "command 3 GET-PROCESSING-OPTIONS\n sw 9000\n dol PDOL\n value 9F1A 0840\n value 9F37 01020304\n"
    "command 4 READ-RECORD\n sw 9000\n sfi 1\n record 1\n"
    "command 5 READ-RECORD\n sw 9000\n sfi 2\n record 1\n"
    "command 6 INTERNAL-AUTHENTICATE\n sw 9000\n dol DDOL\n value 9F37 01020304\n"
    "command 7 GENERATE-AC\n sw 9000\n round 1\n requested ARQC\n cda no\n answered ARQC\n dol CDOL1\n"
    " value 95 0800048000\n value 9B C800\n"
    "command 8 EXTERNAL-AUTHENTICATE\n sw 6300\n arpc 1122334455667788\n arc 3030\n"
    "command 9 GENERATE-AC\n sw 9000\n round 2\n requested TC\n cda no\n answered TC\n dol CDOL2 mismatch 3 46\n";

// One table expectation (key and expected) judged against kRecord: actual is the text the verdict
// reports reading, and passed is whether it matched.
struct CheckCase {
  const char *key;
  const char *expected;
  const char *actual;
  bool passed;
};

class Verdicts : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Verdicts, JudgeTheRecordAsTheTableAsks) {
  const CheckCase &row = GetParam();
  Case c;
  // A single expectation with no results set means judge yields exactly one check, the one for
  // this key.
  c.expectations = {{row.key, row.expected}};
  // A row the parser would refuse would make its verdict meaningless, so each row is first proved
  // acceptable.
  ASSERT_FALSE(expectation_fault(c.expectations[0])) << *expectation_fault(c.expectations[0]);
  ConsoleEvidence console;
  // The console shows the amount being awaited and a result, but no PIN prompt, which is why pin
  // reads not-asked.
  console.log = "\r\nemv_fGetTrData() Start waiting of hEvent_GetAmount...\r\nEMV result = 16";
  const auto checks = judge(c, parse_card_record(kRecord), &console);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].actual, row.actual);
  EXPECT_EQ(checks[0].passed, row.passed);
}

// Examples traced from kRecord. ea counts the one EXTERNAL-AUTHENTICATE even though it answered
// 6300. sent.SELECT counts both SELECTs, the refused one included. aid is the one answered 9000.
// For cdol1.9B, C8&DF equals E8&DF (C8), so it passes, but 48&DF is 48, so it fails. CDOL2 data
// was short (3 of 46 bytes), so its values read as none.
INSTANTIATE_TEST_SUITE_P(
    Checks, Verdicts,
    ::testing::Values(CheckCase{"ac1", "ARQC", "ARQC", true}, CheckCase{"ac1", "ARQC+CDA", "ARQC", false},
                      CheckCase{"ac2", "TC", "TC", true}, CheckCase{"ac2", "none", "TC", false},
                      CheckCase{"ia", "1", "1", true}, CheckCase{"ea", "0", "1", false},
                      CheckCase{"verify", "0", "0", true}, CheckCase{"sent.SELECT", "2", "2", true},
                      CheckCase{"aid", "F0000000011010", "F0000000011010", true},
                      CheckCase{"reads", "1.1,2.1", "1.1,2.1", true}, CheckCase{"reads", "none", "1.1,2.1", false},
                      CheckCase{"cdol1.95", "0800048000", "0800048000", true},
                      CheckCase{"cdol1.95", "0000048000", "0800048000", false},
                      // The mask lets the one uncertain bit go and no other.
                      CheckCase{"cdol1.9B", "E800/DFFF", "C800", true}, CheckCase{"cdol1.9B", "4800/DFFF", "C800", false},
                      CheckCase{"cdol1.9F34", "none", "none", true}, CheckCase{"cdol1.9F34", "420300", "none", false},
                      CheckCase{"cdol2.95", "none", "none (3 bytes of data where CDOL2 asks for 46)", true},
                      CheckCase{"cdol2.95", "0000048040", "none (3 bytes of data where CDOL2 asks for 46)", false},
                      CheckCase{"pdol.9F37", "01020304", "01020304", true},
                      CheckCase{"ddol.9F37", "01020304", "01020304", true},
                      CheckCase{"pin", "asked", "not-asked", false}),
    [](const auto &info) {
      // Keys repeat across rows, so the index keeps names unique, and dots become underscores to
      // give a plain identifier.
      std::string name = std::string(info.param.key) + "_" + (info.param.passed ? "passes" : "fails") + std::to_string(info.index);
      for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Result and pin are console checks. Without a console they are dropped rather than failed,
// leaving only the card check for ac1.
TEST(Verdicts, ResultAndConsoleChecksNeedAConsole) {
  Case c;
  c.result = "0x10";
  c.results = {0x10};
  c.expectations = {{"pin", "asked"}, {"ac1", "ARQC"}};
  ConsoleEvidence console;
  // 272 is 0x110, and only its low byte is compared with the expected result.
  console.log = "EMV result = 272";  // low byte 0x10
  auto with_console = judge(c, parse_card_record(kRecord), &console);
  // The result check comes first, then the expectations in table order: result, pin, ac1.
  ASSERT_EQ(with_console.size(), 3u);
  EXPECT_EQ(with_console[0].what, "result");
  EXPECT_EQ(with_console[0].actual, "0x10");
  EXPECT_TRUE(with_console[0].passed);
  auto card_alone = judge(c, parse_card_record(kRecord), nullptr);
  ASSERT_EQ(card_alone.size(), 1u);
  EXPECT_EQ(card_alone[0].what, "ac1");
}

TEST(Evidence, SummaryNamesCryptogramsAndRefusals) {
  // A bracket shows a status word other than 9000, and GENERATE-AC shows the requested cryptogram,
  // then the answered one.
  EXPECT_EQ(command_summary(parse_card_record(kRecord)),
            "SELECT[6A82] SELECT GET-PROCESSING-OPTIONS READ-RECORD READ-RECORD INTERNAL-AUTHENTICATE "
            "GENERATE-AC(ARQC>ARQC) EXTERNAL-AUTHENTICATE[6300] GENERATE-AC(TC>TC)");
  // An empty record counts as nothing recorded, and its summary is the word none.
  const CardEvidence nothing = parse_card_record("");
  EXPECT_FALSE(nothing.recorded);
  EXPECT_EQ(command_summary(nothing), "none");
}

// Markup characters become entities, and tab, CR and LF become character references in attribute
// text. NUL and ESC, which XML 1.0 cannot hold, become \xNN, and valid UTF-8 passes through. Each
// byte of a broken sequence is escaped, but in C3 28 only C3 is, and '(' stays.
TEST(JunitText, EscapesMarkupAndWhatXmlCannotCarry) {
  const struct {
    std::string in, out;
  } rows[] = {
      {"<a href=\"x\">&'", "&lt;a href=&quot;x&quot;&gt;&amp;&apos;"},
      {"tab\tline\r\n", "tab&#9;line&#13;&#10;"},
      {std::string("nul\0esc\x1b", 8), "nul\\x00esc\\x1B"},
      {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xb3", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xb3"},  // é € and a card
      {"\xff\xfe", "\\xFF\\xFE"},
      {"\xc3\x28", "\\xC3("},                   // a lead byte without its continuation
      {"\xc0\xaf", "\\xC0\\xAF"},               // overlong '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},      // a surrogate
      {"\xef\xbf\xbe", "\\xEF\\xBF\\xBE"},      // U+FFFE
      {"\xe2\x82", "\\xE2\\x82"},               // cut short at the end
  };
  for (const auto &row : rows) EXPECT_EQ(xml_text(row.in), row.out) << row.in;
  // With false the text is element content: tab and LF stay as they are, while CR is still
  // escaped.
  EXPECT_EQ(xml_text("a\tb\r\nc<", false), "a\tb&#13;\nc&lt;") << "element content keeps its lines";
}

// A failing and a skipped report share one case, so suite counts, per-case properties and both
// outcome elements can be checked together.
TEST(Junit, EachCaseCarriesCardRuleAndExpectedAgainstActual) {
  Case c;
  c.name = "dda";
  c.card = "cards/dda.json";
  c.rule = "EMV Book 2, 6.5";
  CaseReport report;
  report.c = &c;
  report.outcome = Outcome::Fail;
  report.checks = {{"cdol1.95", "0800048000", "0000048000", false}};
  report.message = "cdol1.95: expected 0800048000, got 0000048000";
  report.commands = "SELECT GENERATE-AC(ARQC>ARQC)";
  report.output = "kernel said \x01\nand more";
  CaseReport skipped = report;
  skipped.outcome = Outcome::Skip;
  skipped.message = "needs a setup";
  // The global "kernel=k.so" entry is split at '=' into a property name and value.
  const std::string xml = junit_xml({"kernel=k.so"}, {report, skipped}, 1.5);
  // The '>' of the command summary is escaped, the \x01 in the output is escaped inside
  // system-out, and the last part fixes the indentation of the suite's properties.
  for (const char *part : {"tests=\"2\" failures=\"1\" errors=\"0\" skipped=\"1\"",
                           "<property name=\"kernel\" value=\"k.so\"/>",
                           "<property name=\"card\" value=\"cards/dda.json\"/>",
                           "<property name=\"rule\" value=\"EMV Book 2, 6.5\"/>",
                           "<property name=\"expected.cdol1.95\" value=\"0800048000\"/>",
                           "<property name=\"actual.cdol1.95\" value=\"0000048000\"/>",
                           "<property name=\"commands\" value=\"SELECT GENERATE-AC(ARQC&gt;ARQC)\"/>",
                           "<failure message=\"cdol1.95: expected 0800048000, got 0000048000\"/>",
                           "<skipped message=\"needs a setup\"/>", "<system-out>kernel said \\x01\nand more</system-out>",
                           "  <properties>\n    <property name=\"kernel\""})
    EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
}

}  // namespace
