// The PC/SC client library comes from the system's library directories only:
// a copy planted in the current directory is never loaded, whatever empty,
// relative or current-directory entries LD_LIBRARY_PATH holds.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ProbeRun {
  std::string loaded;  // the file the probe loaded, or "none"
  bool marked = false;  // whether the planted library's constructor ran
};

class PlantedClientLibrary : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pcsc-loader-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    work = pattern;
    fs::create_directory(work / "lib");
    fs::copy_file(PLANTED_PCSCLITE, work / "lib" / "libpcsclite.so.1");
  }
  void TearDown() override { fs::remove_all(work); }

  // Runs the probe in cwd, with LD_LIBRARY_PATH when given.
  ProbeRun probe(const fs::path &cwd, const std::optional<std::string> &library_path) {
    const fs::path mark = work / "mark";
    fs::remove(mark);
    std::vector<std::string> env = {"PLANTED_LIBRARY_MARK=" + mark.string()};
    if (library_path) env.push_back("LD_LIBRARY_PATH=" + *library_path);
    // The sanitizers' settings, so that a sanitized probe runs as its test does.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char *value = getenv(name)) env.push_back(std::string(name) + "=" + value);
    std::vector<char *> envp;
    for (auto &entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(PCSC_LOADER_PROBE), nullptr};

    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      if (chdir(cwd.c_str()) == 0) execve(PCSC_LOADER_PROBE, argv, envp.data());
      _exit(127);
    }
    close(out[1]);
    std::string output;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return {output, fs::exists(mark)};
  }

  fs::path work;
};

TEST_F(PlantedClientLibrary, IsNeverLoadedThroughTheCurrentDirectory) {
  // What loads with no search path of the user's: the system's copy, or
  // none on a machine without one.
  const ProbeRun system = probe(work, std::nullopt);
  ASSERT_FALSE(system.marked);
  ASSERT_EQ(system.loaded.find(work.string()), std::string::npos);

  const fs::path lib = work / "lib";
  struct Case {
    const char *name;
    fs::path cwd;
    std::string library_path;
  };
  const std::vector<Case> cases = {
      {"empty entries", lib, ":"},
      {"an empty entry before a system directory", lib, ":/usr/lib"},
      {"dot", lib, "."},
      {"a relative directory", work, "lib"},
      {"the current directory by its absolute name", lib, lib.string()},
  };
  for (const auto &c : cases) {
    const ProbeRun run = probe(c.cwd, c.library_path);
    EXPECT_FALSE(run.marked) << c.name;
    EXPECT_EQ(run.loaded, system.loaded) << c.name;
  }
}

// The fixture's own check: the planted copy does leave its mark when it is
// loaded, here from a directory the user named absolutely, as the system
// loader would.
TEST_F(PlantedClientLibrary, LeavesItsMarkWhenLoadedFromANamedDirectory) {
  const ProbeRun run = probe(work, (work / "lib").string());
  EXPECT_TRUE(run.marked);
  // It lacks the PC/SC entry points, so it is not taken.
  EXPECT_EQ(run.loaded, "none");
}

}  // namespace
