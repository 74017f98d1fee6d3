/*
 * Sets up two clients against one set of relay services and gathers what each side said when a
 * test fails. Both clients share one folder holding a shell script in place of the browser, and
 * that script's text files are how the tests learn which pages and processes were opened.
 */
#include "tray/tests/e2e/two_clients.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tandor::tray::e2e {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path write_stand_in_browser(const fs::path& folder, BrowserStandIn browser) {
  const std::string log = "'" + (folder / "opened.txt").string() + "'";
  std::string script = "#!/bin/sh\n";
  // A folder goes to a file manager, which stays open.
  script += "if [ -d \"$1\" ]; then echo $$ >> '" + (folder / "file-managers.txt").string() + "'; exec sleep 600; fi\n";
  // The pid is noted before the page is fetched, so it can be listed while the sign-in is still
  // under way. The later exec keeps the same pid, so the number names the sleep itself.
  if (browser == BrowserStandIn::stays_open) script += "echo $$ >> '" + (folder / "browsers.txt").string() + "'\n";
  script += "echo \"$1\" >> " + log + "\n";
  // The session names a proxy, which curl would otherwise use; its errors land in the log after
  // the address.
  script += "curl --silent --show-error --location --noproxy '*' --max-time 20 --output /dev/null \"$1\" 2>> " + log + "\n";
  if (browser == BrowserStandIn::stays_open) script += "exec sleep 600\n";
  const fs::path opener = folder / "xdg-open";
  std::ofstream(opener) << script;
  fs::permissions(opener, fs::perms::owner_all);
  return folder;
}

}  // namespace

void TwoClients::start(std::string_view table, BrowserStandIn browser, std::optional<std::string> ben_display) {
  auto started = RelayServices::start(table);
  ASSERT_TRUE(started) << started.error().full();
  services_ = std::move(*started);
  ann_display_ = std::make_unique<TestDisplay>();
  ben_display_ = std::make_unique<TestDisplay>(std::move(ben_display));
  ASSERT_TRUE(ann_display_->ready() && ben_display_->ready()) << "no X display";
  // The relay must be running by now, since its address contains its port.
  const ClientSetup setup{services_->relay_url(), write_stand_in_browser(bin_.path(), browser), {}, proxy_.url()};
  ann_ = std::make_unique<ClientProgram>(*ann_display_, setup);
  ben_ = std::make_unique<ClientProgram>(*ben_display_, setup);
  ASSERT_TRUE(ann_->started() && ben_->started());
}

std::string TwoClients::what_was_said() const {
  // A failed assertion in start leaves these pointers null.
  if (!ann_ || !ben_) return "the clients did not start";
  return "Ann's client said:\n" + ann_->err() + "\nBen's client said:\n" + ben_->err() + "\nThe browser opened:\n" +
         read_text(bin_.path() / "opened.txt") + "\nThe relay said:\n" + services_->relay().err();
}

namespace {

// A file that was never written reads as empty and gives no pids, as browsers.txt does when the
// browser exits. Pids stay listed after their process ends.
std::vector<pid_t> pids_in(const fs::path& file) {
  std::vector<pid_t> pids;
  std::istringstream in(read_text(file));
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

}  // namespace

std::vector<pid_t> TwoClients::open_browsers() const { return pids_in(bin_.path() / "browsers.txt"); }

std::vector<pid_t> TwoClients::open_file_managers() const { return pids_in(bin_.path() / "file-managers.txt"); }

}  // namespace tandor::tray::e2e
