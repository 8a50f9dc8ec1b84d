/*
 * Runs the helper code against real child processes and compares whole result values. A test
 * writes an executable, with a behaviour file beside it, into a fresh temporary home, then calls
 * lookup() or uninstall(), which pass on the fixture's home, gate and limits as they stand at that
 * moment. So files, gate and limits have to be changed before the call they are meant for. Side
 * effects are read back from files in the same home, such as a child's process id.
 */
#include "src/update/agent_helper.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace corvanta::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AgentHelperTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so the pattern has to be a writable array. The data root
  // below home is not created here, so a test that installs nothing looks up in a home without
  // one.
  void SetUp() override {
    char pattern[] = "/tmp/agent-helper-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home = pattern;
    root = home / ".corvanta";
  }
  void TearDown() override {
    std::error_code ignored;
    // remove_all cannot list a directory without permissions, so the one that a test closed is
    // opened again first. In other tests the directory may be missing, hence the ignored error.
    fs::permissions(root / "peers", fs::perms::owner_all, ignored);
    fs::remove_all(home, ignored);
  }

  // A copy of the stand-in at `dir`/corvanta-helper with its behaviour lines.
  std::string install(const fs::path& dir, const std::string& behaviour, fs::perms mode = fs::perms(0755)) {
    // Installing again at the same path replaces both files, so a test can change the behaviour
    // and keep the path.
    fs::create_directories(dir);
    fs::path path = dir / "corvanta-helper";
    fs::copy_file(CORVANTA_HELPER_STANDIN, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, mode);
    std::ofstream(dir / "corvanta-helper.behaviour") << behaviour;
    return path.string();
  }
  std::string coop(const std::string& behaviour) { return install(root / "coop/pi/extension", behaviour); }
  std::string peer(const std::string& name, const std::string& behaviour) {
    return install(root / "peers" / name / "helper", behaviour);
  }
  AgentHelperLookup lookup() { return find_agent_helper(home.string(), gate, limits); }
  AgentHelperRun uninstall(const std::string& path, UninstallMode mode = UninstallMode::Remove) {
    return agent_helper_uninstall(path, mode, home.string(), gate, limits.uninstall_limit, limits.uninstall_cap);
  }

  fs::path home, root;
  app::ExitPreparation gate;
  // Budgets a loaded machine does not reach for a helper that answers; the
  // cases that must run out use a helper that never answers in time.
  AgentHelperLimits limits{.version_limit = 60000ms, .uninstall_limit = 60000ms};
};

std::string read_text_file(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Not even a zombie: the helper's reaper has reaped it.
bool process_exists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// The table accepts one to nine digits with at most one newline after them. A leading zero stays
// decimal: 0272 is 272, not octal 186. Ten digits are refused even for 1000000000, which would
// still fit 32 bits.
TEST(AgentHelperVersion, ParsesOneDecimalLine) {
  struct Case {
    std::string_view text;
    std::optional<uint32_t> version;
  } cases[] = {{"272\n", 272}, {"272", 272},          {"0272\n", 272},     {"999999999", 999999999},
               {"272\r\n", {}}, {"272\n\n", {}},      {"", {}},            {"\n", {}},
               {"a272", {}},    {"+272", {}},         {" 272", {}},        {"1000000000", {}}};
  for (const auto& c : cases) EXPECT_EQ(parse_agent_helper_version(c.text), c.version) << c.text;
}

TEST(AgentHelperVersion, UninstallArguments) {
  EXPECT_EQ(uninstall_arguments(UninstallMode::Remove), (std::vector<std::string>{"uninstall", "--all"}));
  EXPECT_EQ(uninstall_arguments(UninstallMode::Check), (std::vector<std::string>{"uninstall", "--all", "--check"}));
  EXPECT_EQ(uninstall_arguments(UninstallMode::Force), (std::vector<std::string>{"uninstall", "--all", "--force"}));
}

TEST_F(AgentHelperTest, VersionOfASingleHelperDecidesTheLookup) {
  EXPECT_EQ(lookup(), AgentHelperLookup(helper_lookup::NotFound{}));
  std::string path = coop("version=272\\n\n");
  EXPECT_EQ(lookup(), AgentHelperLookup((helper_lookup::Found{path, 272})));
  struct Case {
    std::string behaviour;
    std::optional<uint32_t> version;
  } outdated[] = {
      {"version=271\\n\n", 271},
      {"version=272\\r\\n\n", {}},
      {"version=272\\n\nversion_exit=1\n", {}},
      {"version=272\\n\noutput_bytes=65\n", {}},
      {"version=272\\n\nsignal=9\n", {}},
  };
  // A version counts only from a clean, complete answer: 271 is passed on as too old, while 272
  // with exit code 1, with 65 bytes against the cap of 64, or with a signal gives no version at
  // all.
  for (const auto& c : outdated) {
    coop(c.behaviour);
    EXPECT_EQ(lookup(), AgentHelperLookup(helper_lookup::Outdated{c.version})) << c.behaviour;
  }
  // One that does not answer within its budget.
  coop("version=272\\n\nsleep_ms=600000\n");
  // Lowered only for this lookup, which has to run out; at 60 seconds it would hold the test for a
  // minute.
  limits.version_limit = 2000ms;
  EXPECT_EQ(lookup(), AgentHelperLookup(helper_lookup::Outdated{}));
}

TEST_F(AgentHelperTest, FirstCandidateWinsUnlessALaterOneIsNewer) {
  std::string first = coop("version=280\\n\n");
  peer("a", "version=275\\n\n");
  EXPECT_EQ(lookup(), AgentHelperLookup((helper_lookup::Found{first, 280})));
  fs::remove_all(root / "coop");
  std::string b = peer("b", "version=300\\n\n");
  peer("c", "version=300\\n\n");
  peer("a", "version=200\\n\n");
  // Peer a is first by name but has only 200; b and c tie at 300 and b is kept, so a later
  // candidate has to be strictly newer. Directory iteration has no fixed order, so this result
  // needs the candidates to be put in order first.
  EXPECT_EQ(lookup(), AgentHelperLookup((helper_lookup::Found{b, 300})));
  std::string d = peer("d", "version=301\\n\n");
  EXPECT_EQ(lookup(), AgentHelperLookup((helper_lookup::Found{d, 301})));
}

TEST_F(AgentHelperTest, UnsafeHelpersAreNeverStarted) {
  fs::path ran = home / "ran";
  std::string behaviour = "dump=" + ran.string() + "\n";
  // Mode 0775 adds write permission for the group. The lookup answers Outdated without a version,
  // not NotFound, because a candidate is there but cannot be used.
  install(root / "coop/pi/extension", behaviour, fs::perms(0775));
  EXPECT_EQ(lookup(), AgentHelperLookup(helper_lookup::Outdated{}));
  EXPECT_FALSE(fs::exists(ran));
  fs::remove_all(root / "coop");
  // A peer entry that links to a directory is listed but refused at opening.
  install(home / "elsewhere/helper", behaviour);
  fs::create_directories(root / "peers");
  fs::create_directory_symlink(home / "elsewhere", root / "peers/linked");
  EXPECT_EQ(lookup(), AgentHelperLookup(helper_lookup::Outdated{}));
  EXPECT_FALSE(fs::exists(ran));
  // This path skips the lookup, so the run itself has to refuse it.
  EXPECT_EQ(uninstall((root / "peers/linked/helper/corvanta-helper").string()),
            AgentHelperRun(helper_run::NotStarted{}));
}

TEST_F(AgentHelperTest, UnreadablePeersDirectoryIsNotNotFound) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  fs::create_directories(root / "peers/x");
  fs::permissions(root / "peers", fs::perms::none);
  // The directory cannot be listed, so whether it holds a helper is unknown; Outdated without a
  // version leaves that open, where NotFound would claim there is none.
  EXPECT_EQ(lookup(), AgentHelperLookup(helper_lookup::Outdated{}));
}

TEST_F(AgentHelperTest, HelperSeesItsHomeAndNoCoopVariables) {
  fs::path dump = home / "dump";
  std::string path = coop("dump=" + dump.string() + "\nreport={\"ok\":true}\n");
  ::setenv("CORVANTA_COOP_ROOT", "/elsewhere", 1);
  ::setenv("CORVANTA_COOP_SKIP_LAUNCHD", "1", 1);
  ::setenv("HOME", "/not-the-home", 1);
  ::setenv("AGENT_HELPER_TEST_KEPT", "kept", 1);
  AgentHelperRun run = uninstall(path, UninstallMode::Check);
  ::unsetenv("CORVANTA_COOP_ROOT");
  ::unsetenv("CORVANTA_COOP_SKIP_LAUNCHD");
  ::unsetenv("AGENT_HELPER_TEST_KEPT");
  EXPECT_EQ(run, AgentHelperRun((helper_run::Exited{"{\"ok\":true}", true, 0, false})));
  std::string seen = read_text_file(dump);
  // The helper is started through an open descriptor, so its own path argument names the
  // descriptor and not the installed file.
  EXPECT_NE(seen.find("arg /proc/self/fd/"), std::string::npos) << seen;
  EXPECT_NE(seen.find("arg uninstall\narg --all\narg --check\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("env HOME=" + home.string() + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("env AGENT_HELPER_TEST_KEPT=kept\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("CORVANTA_COOP"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("/not-the-home"), std::string::npos) << seen;
}

TEST_F(AgentHelperTest, OutputBeyondTheCapIsDrainedAndFlagged) {
  // Twice the default cap of 1048576 bytes. The rest has to be read and dropped: a helper writing
  // to a full pipe would block and end in a time-out instead of exit code 0.
  std::string path = coop("output_bytes=2097152\nreport=\n");
  AgentHelperRun run = uninstall(path);
  const auto* exited = std::get_if<helper_run::Exited>(&run);
  ASSERT_NE(exited, nullptr);
  EXPECT_TRUE(exited->exited_normally);
  EXPECT_EQ(exited->exit_code, 0);
  EXPECT_TRUE(exited->overflowed);
  EXPECT_EQ(exited->stdout_bytes, std::string(1048576, 'x'));
}

TEST_F(AgentHelperTest, ExitCodesAndSignalsAreReported) {
  std::string path = coop("exit=3\nreport={\"ok\":false}\n");
  EXPECT_EQ(uninstall(path), AgentHelperRun((helper_run::Exited{"{\"ok\":false}", true, 3, false})));
  coop("signal=15\nreport=partial\n");
  const auto run = uninstall(path);
  ASSERT_TRUE(std::holds_alternative<helper_run::Exited>(run));
  EXPECT_FALSE(std::get<helper_run::Exited>(run).exited_normally);
}

// A child left in the helper's group, and one that left for a session of its
// own (`setsid sleep 300 &`), are gone by the time the run returns.
TEST_F(AgentHelperTest, NothingTheHelperStartedOutlivesTheRun) {
  fs::path pid_file = home / "child";
  // Gives 0 while no process id has been written, so the ASSERT_GT checks fail plainly instead of
  // stoi throwing on empty text.
  auto child_pid = [&] {
    std::string text = read_text_file(pid_file);
    return text.empty() ? 0 : std::stoi(text);
  };
  for (const char* setsid : {"0", "1"}) {
    fs::remove(pid_file);
    std::string path = coop("child_ms=300000\nchild_setsid=" + std::string(setsid) +
                            "\nchild_pid_file=" + pid_file.string() + "\n");
    // Ended within the limit, long before the child would have: the run
    // did not wait for what the helper left running.
    AgentHelperRun run = uninstall(path);
    EXPECT_EQ(run, AgentHelperRun((helper_run::Exited{"{\"ok\":true}", true, 0, false}))) << setsid;
    // Without this, a child that never started would pass the next check.
    ASSERT_GT(child_pid(), 0) << setsid;
    EXPECT_FALSE(process_exists(child_pid())) << setsid;

    // The limit leaves the helper time to start its child on a loaded
    // machine; the helper's own sleep still runs far past it.
    fs::remove(pid_file);
    coop("child_ms=300000\nchild_setsid=" + std::string(setsid) + "\nchild_pid_file=" + pid_file.string() +
         "\nsleep_ms=120000\n");
    limits.uninstall_limit = 8000ms;
    EXPECT_EQ(uninstall(path), AgentHelperRun(helper_run::TimedOut{})) << setsid;
    ASSERT_GT(child_pid(), 0) << setsid;
    EXPECT_FALSE(process_exists(child_pid())) << setsid;
    limits.uninstall_limit = 60000ms;
  }
}

TEST_F(AgentHelperTest, NothingStartsOnceQuittingHasBegun) {
  fs::path ran = home / "ran";
  std::string path = coop("dump=" + ran.string() + "\n");
  gate.start_exit_preparation();
  EXPECT_EQ(uninstall(path), AgentHelperRun(helper_run::NotStarted{}));
  // The candidate is still listed, but its version cannot be asked, hence Outdated and not
  // NotFound.
  EXPECT_EQ(lookup(), AgentHelperLookup(helper_lookup::Outdated{}));
  EXPECT_FALSE(fs::exists(ran));
}

}  // namespace
}  // namespace corvanta::update
