// The hand-off to a stub updater that writes down how it was started.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/client/event_pump.hpp"
#include "tray/src/client/model_ops.hpp"
#include "tray/src/client/update_handoff.hpp"
#include "tray/tests/client/engine_child_fixture.hpp"

namespace tandor::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs hand_off_to_updater, directly and through start_update_install and pump_background_events,
// against a shell script in the updater's place. The script runs from its copy in a new folder and
// writes its path and arguments to a record file, which the tests wait for and compare by line.
// The updater is absent until install_stub_updater is called, so a test that leaves the call out
// gets a refused hand-off.
class UpdateHandOffTest : public ::testing::Test {
 protected:
  UpdateHandOffTest() {
    fs::create_directories(install);
    fs::create_directories(temp);
    std::ofstream(installer) << "installer bytes";
    // The stub finds the record through its inherited environment, because its argument list is
    // itself under test.
    env.set("STUB_RECORD", record.c_str());
  }

  // The updater the install folder holds: it records its own path and each argument on a line.
  void install_stub_updater() {
    const fs::path updater = install / "tandor-updater";
    // The record is written under a temporary name and then renamed, which is atomic within a
    // folder, so a reader that sees the file sees all of its lines.
    std::ofstream(updater) << "#!/bin/sh\n{ echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done; } > \"$STUB_RECORD.tmp\"\n"
                              "mv \"$STUB_RECORD.tmp\" \"$STUB_RECORD\"\n";
    // A new file has no execute permission, and without it the updater could not be started.
    fs::permissions(updater, fs::perms::owner_all);
  }

  // The install folder is not passed by itself: the parent of the client program's path becomes
  // --install-dir. No tandor-tray file has to exist there for the hand-off to succeed.
  HandOff request() const { return HandOff{installer, std::string(64, 'a'), install / "tandor-tray", ::getpid(), temp}; }

  std::vector<std::string> recorded_lines() {
    // The updater runs on its own after the hand-off returns, so wait up to 500 times 10 ms, about
    // 5 seconds. If no record comes, the result is empty and the caller's size or content check
    // fails instead of hanging.
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  tandor::testing::TempFolder folder;
  tandor::testing::ScopedEnv env;
  // These paths are built from folder, so they must stay declared after it.
  fs::path install = folder.path() / "install";
  fs::path temp = folder.path() / "temp";
  fs::path installer = folder.path() / "setup.bin";
  fs::path record = folder.path() / "record";
};

TEST_F(UpdateHandOffTest, StartsACopyFromAPrivateFolderWithTheEightArguments) {
  install_stub_updater();
  auto handed = hand_off_to_updater(request());
  ASSERT_TRUE(handed) << handed.error().full();

  EXPECT_EQ(handed->parent_path(), fs::absolute(temp / "tandor-updates"));
  const std::string name = handed->filename().string();
  // The prefix takes 14 characters, which leaves 6 to tell one hand-off's folder from another's.
  ASSERT_EQ(name.size(), 20u);
  EXPECT_TRUE(name.starts_with("tandor-update-"));
  struct stat info {};
  ASSERT_EQ(::stat(handed->c_str(), &info), 0);
  // The mask drops the file type bits. 0700 lets only the owner enter the folder or change the
  // updater copied into it.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The record has nine lines: the script's path, then the eight arguments. The other tests index
  // into this order, with the installer at 2, the digest at 4 and the parent process id at 6.
  const std::vector<std::string> expected{(*handed / "tandor-updater").string(),
                                          "--installer", installer.string(),
                                          "--sha256", std::string(64, 'a'),
                                          "--parent", std::to_string(::getpid()),
                                          "--install-dir", install.string()};
  EXPECT_EQ(recorded_lines(), expected);
}

// The updater runs after this process is gone and takes only absolute paths.
TEST_F(UpdateHandOffTest, ARelativeInstallerPathReachesTheUpdaterAbsolute) {
  install_stub_updater();
  HandOff r = request();
  r.installer = fs::relative(installer);
  ASSERT_TRUE(r.installer.is_relative());
  auto handed = hand_off_to_updater(r);
  ASSERT_TRUE(handed) << handed.error().full();
  const auto lines = recorded_lines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], "--installer");
  EXPECT_TRUE(fs::path(lines[2]).is_absolute()) << lines[2];
  // Compares the files rather than the spelling, so an absolute path that still holds ".." parts
  // passes.
  EXPECT_TRUE(fs::equivalent(lines[2], installer)) << lines[2];
}

TEST_F(UpdateHandOffTest, AnUpdaterThatCannotStartIsReportedWithTheSystemError) {
  install_stub_updater();
  // The updater is still present and readable, so this is not the missing-updater case. With no
  // execute bit the system refuses to run it, which gives the "Permission denied" below.
  fs::permissions(install / "tandor-updater", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  auto handed = hand_off_to_updater(request());
  ASSERT_FALSE(handed);
  EXPECT_EQ(handed.error().full(), "could not start the updater: Permission denied");
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(UpdateHandOffTest, TwoHandOffsMakeTwoFolders) {
  install_stub_updater();
  auto first = hand_off_to_updater(request());
  auto second = hand_off_to_updater(request());
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

TEST_F(UpdateHandOffTest, RefusesBeforeMakingAnyFolder) {
  struct Case {
    const char* name;
    std::function<void(HandOff&)> change;
    bool stub;
  };
  // The case without a stub has to come first: once a later case installs it, it stays in the
  // install folder for the rest of the loop.
  const std::vector<Case> cases{
      {"no updater in the install folder", [](HandOff&) {}, false},
      {"installer missing", [this](HandOff& r) { r.installer = folder.path() / "missing"; }, true},
      {"process id 0", [](HandOff& r) { r.client_pid = 0; }, true},
      {"relative install folder", [](HandOff& r) { r.client_program = "install/tandor-tray"; }, true},
  };
  for (const Case& c : cases) {
    if (c.stub) install_stub_updater();
    HandOff r = request();
    c.change(r);
    EXPECT_FALSE(hand_off_to_updater(r)) << c.name;
    // This is the parent of the hand-off folders. As no case may create it, the check holds
    // through the whole loop.
    EXPECT_FALSE(fs::exists(temp / "tandor-updates")) << c.name;
    EXPECT_FALSE(fs::exists(record)) << c.name;
  }
}

TEST_F(UpdateHandOffTest, VerifiedDownloadStopsSharingAndWatchingAndQuits) {
  ManualClock clock;
  Tandor model(clock);
  int quits = 0;
  model.hooks.quit = [&] { ++quits; };
  model.client_program = install / "tandor-tray";
  model.temp_dir = temp;
  model.host_session.emplace(testing::running_child());
  model.watch_sessions.push_back(WatchSession{testing::running_child(), "ABC-234", "", 0, false, false, 1});

  // Without an updater to copy the client stays as it was.
  EXPECT_FALSE(start_update_install(model, installer, std::string(64, 'b')));
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(model.host_session);
  EXPECT_EQ(model.watch_sessions.size(), 1u);

  install_stub_updater();
  // The same call on the same model now finds an updater. Sharing, watching and quitting must hang
  // on the hand-off's success, or the refused call above would already have ended the sessions.
  EXPECT_TRUE(start_update_install(model, installer, std::string(64, 'b')));
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(model.host_session);
  EXPECT_TRUE(model.watch_sessions.empty());
  const auto lines = recorded_lines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[4], std::string(64, 'b'));
  EXPECT_EQ(lines[6], std::to_string(::getpid()));
}

// The pump's update step: the worker's verified download reaches the hand-off; a failed hand-off
// leaves "Could not start the updater" and the client running.
class UpdatePumpTest : public UpdateHandOffTest {
 protected:
  UpdatePumpTest() {
    model.hooks.quit = [this] { ++quits; };
    model.client_program = install / "tandor-tray";
    model.temp_dir = temp;
    offer.sha256 = std::string(64, 'C');
    model.update.store_origin = "https://127.0.0.1:1";
    model.update.state = UpdateDownloading{offer};
    // Six hours ahead on a clock these tests do not advance, so a pump handles the finished
    // download without a new update check coming due.
    model.update.next_check = clock.monotonic_now() + std::chrono::hours(6);
    DownloadFinished finished{offer, installer};
    // The worker's whole job is to send one finished download. The constructor waits until it has
    // ended, so the event is already there and a single pump in the test is enough.
    model.update.worker = start_worker<UpdateEvent>(
        kUpdateWorker, [finished](WorkerContext<UpdateEvent> c) { c.results.send(UpdateEvent(finished)); });
    while (!model.update.worker->finished()) std::this_thread::sleep_for(1ms);
  }

  ManualClock clock;
  Tandor model{clock};
  UpdateOffer offer;
  int quits = 0;
};

TEST_F(UpdatePumpTest, VerifiedDownloadStartsTheUpdaterAndQuits) {
  install_stub_updater();
  pump_background_events(model);
  EXPECT_EQ(quits, 1);
  const auto lines = recorded_lines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[2], installer.string());
  // The digest arrives exactly as offered, upper case included.
  EXPECT_EQ(lines[4], std::string(64, 'C'));
}

TEST_F(UpdatePumpTest, FailedHandOffShowsTheUpdaterFailureAndKeepsRunning) {
  // No stub is installed here, so the hand-off is refused before it makes a folder.
  EXPECT_TRUE(pump_background_events(model));
  EXPECT_EQ(quits, 0);
  ASSERT_TRUE(std::holds_alternative<UpdateFailedState>(model.update.state));
  EXPECT_EQ(std::get<UpdateFailedState>(model.update.state).text, "Could not start the updater");
  EXPECT_FALSE(fs::exists(temp / "tandor-updates"));
}

}  // namespace
}  // namespace tandor::tray
