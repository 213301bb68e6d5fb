#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "reader/reader_config.h"

// The log pane only takes text once a main dialog exists, so the lines the
// loader and parser write are captured here instead.
static std::string captured_log;
void Print_Log(const char *text) { captured_log += text; }

namespace {

struct ConfigCase {
  const char *fixture;
  int readerNameLen;
  std::string readerName;
  std::string comPortName;
  bool comPort;
  bool logsCut;  // a line about a COM port name cut to fit
};

void PrintTo(const ConfigCase &c, std::ostream *out) { *out << c.fixture; }

const std::string ninety_nine_digits = [] {
  std::string digits;
  for (int i = 0; i < 99; ++i)
    digits += static_cast<char>('0' + i % 10);
  return digits;
}();

const ConfigCase config_cases[] = {
    {"worked_example", 8, "Reader 1", "COM3", true, false},
    {"bare_line_feeds", 8, "Reader 1", "COM3", true, false},
    {"com_length_zero", 8, "Reader 1", "", false, false},
    {"length_upper_0C", 12, "Card Reader2", "COM3", true, false},
    // 0c decodes as 44: the name runs on through the next line.
    {"com_length_lower_0c", 8, "Reader 1", "COM3\r\n; COM3 is the bench reader, 9600 baud\r", true, false},
    // " 0C": the blank and the 0 are the two length characters.
    {"blank_before_length", 0, "", "COM3", false, false},
    {"blank_before_name", 8, "Reader 1", " COM", true, false},
    {"length_longer_than_name", 12, "Reader 1\r\nCO", "COM3", true, false},
    {"duplicate_keys", 8, "Reader 1", "COM3", true, false},
    {"other_capitalisation_or_blanks", 0, "", "", false, false},
    {"zero_byte_before_com", 8, "Reader 1", "", false, false},
    {"empty", 0, "", "", false, false},
    {"no_keys", 0, "", "", false, false},
    {"reader_name_length_missing", 0, "", "COM3", false, false},
    // Also shows the name key never matching inside the length key's line.
    {"reader_name_missing", 8, "", "COM3", true, false},
    {"com_length_missing", 8, "Reader 1", "", false, false},
    {"com_name_missing", 8, "Reader 1", "", false, false},
    {"com_length_FF", 8, "Reader 1", ninety_nine_digits, true, true},
    {"name_runs_past_end", 8, "Reader 1", "COM3", true, false},
    {"length_key_at_end", 0, "", "COM3", false, false},
    {"length_cut_by_end", 0, "", "COM3", false, false},
};

std::string fixture_path(const char *name) { return std::string(FIXTURE_DIR "/") + name + ".txt"; }

std::vector<char> file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_zero(const void *bytes, size_t size) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  for (size_t i = 0; i < size; ++i)
    if (p[i] != 0)
      return false;
  return true;
}

void expect_record(const ConfigCase &c) {
  EXPECT_EQ(ReaderConfig.readerNameLen, c.readerNameLen);
  EXPECT_EQ(std::string(ReaderConfig.readerName), c.readerName);
  EXPECT_EQ(std::string(ReaderConfig.comPortName), c.comPortName);
  EXPECT_EQ(ReaderConfig_IsComPort(), c.comPort);
  // Zero-filled behind each name: nothing stray survives from the copy.
  size_t name_end = c.readerName.size();
  EXPECT_TRUE(is_zero(ReaderConfig.readerName + name_end, sizeof(ReaderConfig.readerName) - name_end));
  size_t port_end = c.comPortName.size();
  EXPECT_TRUE(is_zero(ReaderConfig.comPortName + port_end, sizeof(ReaderConfig.comPortName) - port_end));
}

void expect_log(const ConfigCase &c) {
  if (c.logsCut) {
    EXPECT_EQ(captured_log.rfind("\r\n", 0), 0u) << captured_log;
    EXPECT_EQ(captured_log.find("\r\n", 2), std::string::npos) << "one line: " << captured_log;
  } else {
    EXPECT_EQ(captured_log, "");
  }
}

class ReaderConfigFile : public ::testing::TestWithParam<ConfigCase> {
 protected:
  void SetUp() override {
    memset(&ReaderConfig, 0x5A, sizeof(ReaderConfig));  // the parser must clear it all
    captured_log.clear();
  }
};

TEST_P(ReaderConfigFile, LoadsIntoTheRecord) {
  const ConfigCase &c = GetParam();
  ASSERT_EQ(Load_ReaderConfig(fixture_path(c.fixture).c_str()), 1);
  expect_record(c);
  expect_log(c);
}

// The same bytes in a buffer of exactly their size, without a terminator:
// any read past the text is caught by the address sanitizer.
TEST_P(ReaderConfigFile, ParsesExactlyTheBytesGiven) {
  const ConfigCase &c = GetParam();
  std::vector<char> bytes = file_bytes(fixture_path(c.fixture));
  char *exact = static_cast<char *>(malloc(bytes.size() ? bytes.size() : 1));
  if (!bytes.empty())
    memcpy(exact, bytes.data(), bytes.size());
  Parse_ReaderConfigText(exact, bytes.size());
  free(exact);
  expect_record(c);
  expect_log(c);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReaderConfigFile, ::testing::ValuesIn(config_cases),
                         [](const ::testing::TestParamInfo<ConfigCase> &info) { return info.param.fixture; });

TEST(ReaderConfigText, TerminatedTextStopsAtItsZeroByte) {
  std::vector<char> bytes = file_bytes(fixture_path("zero_byte_before_com"));
  bytes.push_back('\0');
  Parse_ReaderConfig(bytes.data());
  EXPECT_EQ(ReaderConfig.readerNameLen, 8);
  EXPECT_STREQ(ReaderConfig.comPortName, "");
}

TEST(ReaderConfigText, EachParseReplacesTheWholeRecord) {
  Load_ReaderConfig(fixture_path("worked_example").c_str());
  ASSERT_TRUE(ReaderConfig_IsComPort());
  Load_ReaderConfig(fixture_path("empty").c_str());
  EXPECT_TRUE(is_zero(&ReaderConfig, sizeof(ReaderConfig)));
}

class ReaderConfigLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    char scratch_template[] = "/tmp/reader_config_XXXXXX";
    ASSERT_NE(mkdtemp(scratch_template), nullptr);
    scratch = scratch_template;
    previous = std::filesystem::current_path();
    ASSERT_EQ(chdir(scratch.c_str()), 0);
    memset(&ReaderConfig, 0, sizeof(ReaderConfig));  // as start-up clears it
    captured_log.clear();
  }
  void TearDown() override {
    EXPECT_EQ(chdir(previous.c_str()), 0);
    std::filesystem::remove_all(scratch);
  }
  std::filesystem::path scratch, previous;
};

TEST_F(ReaderConfigLoader, MissingFileIsLoggedAndLeavesTheRecordClear) {
  EXPECT_EQ(Load_ReaderConfig(READER_CONFIG_FILE), 0);
  EXPECT_EQ(captured_log, "\r\nFile not found:reader.txt");
  EXPECT_TRUE(is_zero(&ReaderConfig, sizeof(ReaderConfig)));
}

TEST_F(ReaderConfigLoader, ReadsReaderTxtFromTheCurrentDirectory) {
  std::filesystem::copy_file(fixture_path("worked_example"), scratch / READER_CONFIG_FILE);
  EXPECT_EQ(Load_ReaderConfig(READER_CONFIG_FILE), 1);
  EXPECT_STREQ(ReaderConfig.comPortName, "COM3");
  EXPECT_EQ(captured_log, "");
}

// Something that is not a file on disk fails as a missing file does, at
// once: a FIFO without a writer used to block "Emv init" in its open, and
// /dev/zero would be read for ever.
TEST_F(ReaderConfigLoader, NotAFileOnDiskFailsAtOnceAsNotFound) {
  struct Case {
    const char *name;
    void (*make)(const char *path);
  };
  const Case cases[] = {
      {"fifo without writer", [](const char *path) { ASSERT_EQ(mkfifo(path, 0600), 0); }},
      {"directory", [](const char *path) { ASSERT_EQ(mkdir(path, 0700), 0); }},
      {"endless device", [](const char *path) { ASSERT_EQ(symlink("/dev/zero", path), 0); }},
      {"empty device", [](const char *path) { ASSERT_EQ(symlink("/dev/null", path), 0); }},
  };
  for (const Case &c : cases) {
    std::filesystem::remove_all(scratch / READER_CONFIG_FILE);
    c.make(READER_CONFIG_FILE);
    captured_log.clear();
    // On a thread of its own, so a loader that blocks fails the test
    // instead of hanging it.
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> loaded = result->get_future();
    std::thread([result] { result->set_value(Load_ReaderConfig(READER_CONFIG_FILE)); }).detach();
    ASSERT_EQ(loaded.wait_for(std::chrono::seconds(2)), std::future_status::ready) << c.name << " blocks";
    EXPECT_EQ(loaded.get(), 0) << c.name;
    EXPECT_EQ(captured_log, "\r\nFile not found:reader.txt") << c.name;
    EXPECT_TRUE(is_zero(&ReaderConfig, sizeof(ReaderConfig))) << c.name;
  }
}

TEST_F(ReaderConfigLoader, LongPathIsCutInTheLogLineNeverOverrun) {
  std::string path = "missing_" + std::string(600, 'x') + ".txt";
  EXPECT_EQ(Load_ReaderConfig(path.c_str()), 0);
  EXPECT_EQ(captured_log.size(), 255u);
  EXPECT_EQ(captured_log.rfind("\r\nFile not found:missing_xxx", 0), 0u);
}

}  // namespace
