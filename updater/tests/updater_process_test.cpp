// Runs tandor-updater as the client's shell does, with a fake installer that records how it was
// run and fake clients that record where they were started.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include "common/digest.hpp"
#include "platform/process/child_exit.hpp"
#include "platform/process/spawn.hpp"
#include "tests/support/descriptors.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "updater/src/main/private_installer.hpp"
#include "updater/src/main/updater_main.hpp"

namespace tandor::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives nullopt only when the file cannot be opened; an empty file gives an empty string, so
// callers can tell a missing file from one with nothing in it.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_script(const fs::path& path, const std::string& body) {
  // The temporary stream closes at the end of this statement. That matters because Linux refuses
  // to execute a file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

// The fake client runs detached from the updater, so its marker appears a moment later.
std::optional<std::string> wait_for_file(const fs::path& path, std::chrono::milliseconds longest = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + longest;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto text = read_file(path)) {
      // The shell creates the marker when it sets up the redirection, before pwd writes to it, so
      // an empty file counts as not there yet.
      if (!text->empty()) return text;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// Each test builds its own folder tree, writes a fake installer and perhaps a client, runs the
// updater on them, then reads the traces: the record file, the installer's log and the start
// markers. The installer has to be written before its digest is taken.
class UpdaterRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& folder : {local_, runtime_, install_, downloads_}) fs::create_directories(folder);
    // The XDG standard wants a runtime folder to have mode 0700, while create_directories leaves
    // the mode to the umask.
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }

  // A fake installer: records its own path, its arguments, its folder's mode and whether the
  // client had exited, then runs `ending`.
  void write_installer(const std::string& ending = "exit 0") {
    write_script(installer_, "{ printf '%s\\n' \"$0\" \"$@\"; stat -c 'folder %a' \"${0%/*}\"; "
                             "[ -e '" + client_exited_.native() + "' ] && echo 'client had exited'; } > '" +
                                 installer_log_.native() + "'\n" + ending);
  }

  void write_client(const std::string& name) {
    // A marker proves two things: that the program was started, by existing, and in which working
    // folder, by its text.
    write_script(install_ / name, "pwd > '" + marker(name).native() + "'");
  }

  fs::path marker(const std::string& name) const { return root_.path() / ("started-" + name); }

  // Needs an existing installer file, and must be called again after each rewrite, since another
  // script body has another digest.
  std::string installer_digest() const { return sha256_hex(*read_file(installer_)); }

  // The installer's path stands at index 1, where one test replaces it.
  std::vector<std::string> arguments(const std::string& parent, const std::string& digest) const {
    return {"--installer", installer_.native(), "--sha256", digest, "--parent", parent,
            "--install-dir", install_.native()};
  }

  // Keeps the updater's files inside the temporary tree: its record goes below the first folder
  // and its private copies below the second.
  testing::EnvironmentChanges environment() const {
    return {{"LOCALAPPDATA", local_.native()}, {"XDG_RUNTIME_DIR", runtime_.native()}};
  }

  testing::ProcessResult run_updater(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testing::built_program("tandor-updater")};
    argv.insert(argv.end(), args.begin(), args.end());
    // This limit is shorter than the updater's two-minute wait, so callers must name a parent that
    // has gone or is about to go.
    auto result = testing::run_process(argv, {.env = environment(), .timeout_seconds = 30});
    // The updater prints nothing and always ends with 0.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    return result;
  }

  // Since the exit code and the output are the same for success and failure, this file is where a
  // failure shows. The tests take nullopt to mean that none was recorded.
  std::optional<std::string> record() const { return read_file(local_ / "tandor" / "update-error.txt"); }

  // An id that no process holds: a child that has ended and been reaped.
  static std::string gone_pid() {
    auto pid = process::spawn_process({"/bin/true"});
    EXPECT_TRUE(pid.has_value());
    // Reaping is what frees the id: a child that has ended but was not waited for still holds it
    // as a zombie.
    EXPECT_TRUE(process::wait_for_child(*pid).has_value());
    return std::to_string(*pid);
  }

  // Private copies left behind in the updater's temporary folder.
  std::size_t private_copies_left() const {
    std::size_t count = 0;
    // With an error code the iterator comes out empty when the folder does not exist, so a run
    // that never created it counts as 0 copies.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(runtime_ / "tandor", ignored)) {
      if (entry.path().filename().native().starts_with("update-")) ++count;
    }
    return count;
  }

  // Must stay the first member: the paths below are initialised from it in the order of
  // declaration, as installer_ is from downloads_.
  testing::TempFolder root_;
  fs::path local_ = root_.path() / "local";
  fs::path runtime_ = root_.path() / "runtime";
  // The space shows that the path survives as one argument and as a working folder.
  fs::path install_ = root_.path() / "install folder";
  fs::path downloads_ = root_.path() / "downloads";
  fs::path installer_ = downloads_ / "tandor-setup";
  fs::path installer_log_ = root_.path() / "installer-log";
  fs::path client_exited_ = root_.path() / "client-exited";
};

TEST_F(UpdaterRun, RightDigestWaitsForTheClientInstallsRelaunchesAndDeletesTheInstaller) {
  write_installer();
  write_client("tandor-client");
  write_client("tandor-tray");
  // The client leaves a mark just before it exits, a moment after the updater has started.
  auto client = process::spawn_process({"/bin/sh", "-c", "sleep 0.3; : > '" + client_exited_.native() + "'"});
  ASSERT_TRUE(client.has_value());

  run_updater(arguments(std::to_string(*client), installer_digest()));
  // The client is this process's child and is reaped only here, so during the run it was a zombie
  // after its exit. The updater has to count that as gone.
  ASSERT_TRUE(process::wait_for_child(*client).has_value());

  auto log = read_file(installer_log_);
  ASSERT_TRUE(log.has_value());
  std::istringstream lines(*log);
  std::string program;
  // The private folder's name differs between runs, so the first line is checked by its prefix and
  // the rest of the log as exact text.
  std::getline(lines, program);
  // What ran is the private copy, not the downloaded file.
  EXPECT_TRUE(program.starts_with((runtime_ / "tandor" / "update-").native())) << program;
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lines), {}),
            "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n/SP-\nfolder 700\nclient had exited\n");

  EXPECT_EQ(wait_for_file(marker("tandor-client")), install_.native() + "\n");
  // The tray program is only a fallback and must stay unstarted while the client program exists.
  EXPECT_FALSE(fs::exists(marker("tandor-tray")));
  EXPECT_FALSE(fs::exists(installer_));
  EXPECT_FALSE(record().has_value());
  EXPECT_EQ(private_copies_left(), 0u);
}

// The client that starts the updater holds sockets libcurl opened without close-on-exec; here
// the updater is started holding one such, and neither program it starts may get it.
TEST_F(UpdaterRun, TheInstallerAndTheRelaunchedClientGetOnlyTheirStandardStreams) {
  const std::string reporter = testing::built_program("tandor-descriptor-report");
  const fs::path installer_report = root_.path() / "installer-descriptors";
  const fs::path client_report = root_.path() / "client-descriptors";
  // With exec the reporter takes over the shell's process, so it sees the descriptors that were
  // handed to the script.
  write_script(installer_, "exec '" + reporter + "' '" + installer_report.native() + "'");
  write_script(install_ / "tandor-client", "exec '" + reporter + "' '" + client_report.native() + "'");
  int inheritable[2];
  // Without SOCK_CLOEXEC both ends stay open across exec, which is how they reach the updater.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, inheritable), 0);

  run_updater(arguments(gone_pid(), installer_digest()));
  ::close(inheritable[0]);
  ::close(inheritable[1]);
  // The message after << is evaluated only when the check fails, which is when there is a record
  // to dereference.
  EXPECT_FALSE(record().has_value()) << *record();
  ASSERT_TRUE(wait_for_file(client_report).has_value()) << "the client was not started again";
  for (const fs::path& report : {installer_report, client_report}) {
    const auto handed = testing::read_descriptor_report(report);
    EXPECT_EQ(testing::numbers_of(handed), (std::vector<int>{0, 1, 2})) << report << ": " << testing::describe(handed);
  }
}

TEST_F(UpdaterRun, TrayIsStartedWhenThereIsNoClientProgramAndNeitherIsAFailure) {
  write_installer();
  write_client("tandor-tray");
  run_updater(arguments(gone_pid(), installer_digest()));
  EXPECT_EQ(wait_for_file(marker("tandor-tray")), install_.native() + "\n");
  EXPECT_FALSE(fs::exists(installer_));

  // Now neither program is left: the installation still runs, but reopening fails and the record
  // names the tray, the last one tried.
  fs::remove(install_ / "tandor-tray");
  // The first run deleted the installer, so it has to be written again.
  write_installer();
  run_updater(arguments(gone_pid(), installer_digest()));
  EXPECT_EQ(record(), "could not reopen " + (install_ / "tandor-tray").native() + ": No such file or directory (2)");
  EXPECT_TRUE(fs::exists(installer_log_));
  EXPECT_TRUE(fs::exists(installer_));  // only a fully successful run deletes it
}

TEST_F(UpdaterRun, WrongDigestIsRecordedAndTheClientComesBack) {
  write_installer();
  write_client("tandor-client");
  std::string digest = installer_digest();
  // Changes one digit to another valid one, for example f to 0 or 0 to 1. The digest keeps its
  // length and form, so only the comparison can fail.
  digest[10] = digest[10] == '0' ? '1' : '0';
  // A process id beyond this system's range names no process: the client is gone.
  run_updater(arguments("4294967295", digest));

  EXPECT_EQ(record(), "installer checksum mismatch");
  EXPECT_TRUE(wait_for_file(marker("tandor-client")).has_value());
  EXPECT_FALSE(fs::exists(installer_log_));
  EXPECT_TRUE(fs::exists(installer_));
  EXPECT_EQ(private_copies_left(), 0u);
}

TEST_F(UpdaterRun, AnInstallerPathThatIsNoRegularFileIsAMismatch) {
  write_client("tandor-client");
  // A FIFO with no writer: opening it for reading the ordinary way waits for ever.
  const fs::path fifo = downloads_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {downloads_, downloads_ / "missing", fifo}) {
    auto args = arguments(gone_pid(), std::string(64, 'a'));
    // Replaces the value after --installer: in turn a folder, a missing path and a FIFO.
    args[1] = path.native();
    run_updater(args);
    EXPECT_EQ(record(), "installer checksum mismatch") << path;
  }
  EXPECT_TRUE(wait_for_file(marker("tandor-client")).has_value());
}

TEST_F(UpdaterRun, AnInstallerAboveTheLimitIsRefusedBeforeAnythingIsCopied) {
  write_client("tandor-client");
  write_installer();
  // Sparse: the size is there without the bytes.
  fs::resize_file(installer_, kInstallerLimit + 1);
  run_updater(arguments(gone_pid(), std::string(64, 'a')));
  EXPECT_EQ(record(), "installer is larger than 1 GiB");
  EXPECT_FALSE(fs::exists(installer_log_));
  EXPECT_TRUE(fs::exists(installer_));
  EXPECT_EQ(private_copies_left(), 0u);
  EXPECT_TRUE(wait_for_file(marker("tandor-client")).has_value());
}

TEST_F(UpdaterRun, AFailingInstallerIsRecordedWithHowItEnded) {
  write_client("tandor-client");
  struct Case {
    const char* ending;
    const char* record;
  } cases[] = {
      {"exit 2", "Tandor installer exited with code 2"},
      {"exit 1", "Tandor installer exited with code 1"},
      {"kill -KILL $$", "Tandor installer ended by signal 9"},
  };
  for (const auto& c : cases) {
    // Without this the wait below would be met by the marker of the round before. That round
    // waited for its client to write, so no late start can bring the marker back.
    fs::remove(marker("tandor-client"));
    write_installer(c.ending);
    run_updater(arguments(gone_pid(), installer_digest()));
    EXPECT_EQ(record(), c.record);
    EXPECT_TRUE(fs::exists(installer_log_)) << c.ending;
    EXPECT_TRUE(fs::exists(installer_)) << c.ending;
    EXPECT_TRUE(wait_for_file(marker("tandor-client")).has_value()) << c.ending;
  }
  EXPECT_EQ(private_copies_left(), 0u);
}

TEST_F(UpdaterRun, AnEmptyInstallerMatchesTheEmptyDigestAndCannotStart) {
  write_client("tandor-client");
  std::ofstream(installer_).close();
  fs::permissions(installer_, fs::perms::owner_all);
  // The digest is in capitals yet passes, so letter case does not matter. The failure comes at
  // exec, because a file of no bytes has neither a #! line nor a program header.
  run_updater(arguments(gone_pid(), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
  EXPECT_EQ(record(), "could not start the Tandor installer: Exec format error (8)");
}

TEST_F(UpdaterRun, ACommandLineFaultIsRecordedAndNothingElseHappens) {
  write_installer();
  write_client("tandor-client");
  run_updater({"--installer", installer_.native(), "--sha256", installer_digest(), "--install-dir", install_.native()});
  EXPECT_EQ(record(), "missing --parent");

  // Here --sha256 and --install-dir are missing too, but the bad parent value is what gets
  // reported.
  run_updater({"--installer", installer_.native(), "--parent", "+x"});
  EXPECT_EQ(record(), "invalid parent PID: invalid digit found in string");

  // Nothing was started: give a client that would have been started time to leave its mark.
  EXPECT_FALSE(wait_for_file(marker("tandor-client"), 300ms).has_value());
  EXPECT_FALSE(fs::exists(installer_log_));
  EXPECT_TRUE(fs::exists(installer_));
}

// The two-minute wait is shortened here by calling the updater's entry in this process.
TEST_F(UpdaterRun, AClientThatOutlivesTheWaitIsNeitherUpdatedNorStartedTwice) {
  write_installer();
  write_client("tandor-client");
  auto client = process::spawn_process({"/bin/sleep", "30"});
  ASSERT_TRUE(client.has_value());
  // The updater runs inside this process, so the variables must be set here instead of being
  // passed to a child.
  testing::ScopedEnv env;
  env.set("LOCALAPPDATA", local_.c_str());
  env.set("XDG_RUNTIME_DIR", runtime_.c_str());

  auto started = std::chrono::steady_clock::now();
  std::vector<std::string> argv = {"tandor-updater"};
  for (auto& a : arguments(std::to_string(*client), installer_digest())) argv.push_back(a);
  updater_main(argv, {.longest = 200ms, .pause_after_exit = 0ms});
  // Shows that the updater used up its whole wait rather than giving up at once; the client sleeps
  // for 30 seconds and outlasts it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);

  EXPECT_EQ(record(), "Tandor did not exit before the update timeout");
  EXPECT_FALSE(fs::exists(installer_log_));
  EXPECT_FALSE(wait_for_file(marker("tandor-client"), 300ms).has_value());
  ::kill(*client, SIGKILL);
  ASSERT_TRUE(process::wait_for_child(*client).has_value());
}

}  // namespace
}  // namespace tandor::updater
