/*
 * Reads descriptor tables from /proc or from a report file into lists sorted by descriptor number,
 * and works out from them what a child got from its parent. `inherited_from` compares the two
 * processes' live tables pair by pair through the kernel, so both must still be running for a
 * meaningful answer.
 */
#include "tests/support/descriptors.hpp"

#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tandor::testing {
namespace {

namespace fs = std::filesystem;

bool same_open_file(pid_t a, int fd_a, pid_t b, int fd_b) {
  // kcmp returns 0 only when both descriptors refer to the same open file; an ordering result or
  // an error counts as not shared.
  return ::syscall(SYS_kcmp, a, b, KCMP_FILE, fd_a, fd_b) == 0;
}

}  // namespace

std::vector<OpenDescriptor> open_descriptors(pid_t pid) {
  std::vector<OpenDescriptor> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_error;
    const fs::path target = fs::read_symlink(entry.path(), link_error);
    if (link_error) continue;  // closed meanwhile
    found.push_back({std::stoi(entry.path().filename().string()), target.string()});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.fd < b.fd; });
  return found;
}

std::vector<OpenDescriptor> read_descriptor_report(const fs::path& file) {
  std::vector<OpenDescriptor> found;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    // A line without a space is taken whole as the number, with an empty target.
    found.push_back({std::stoi(line.substr(0, space)), space == std::string::npos ? "" : line.substr(space + 1)});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.fd < b.fd; });
  return found;
}

std::vector<int> numbers_of(const std::vector<OpenDescriptor>& descriptors) {
  std::vector<int> numbers;
  for (const auto& d : descriptors) numbers.push_back(d.fd);
  return numbers;
}

std::string describe(const std::vector<OpenDescriptor>& descriptors) {
  std::string text;
  for (const auto& d : descriptors) text += (text.empty() ? "" : ", ") + std::to_string(d.fd) + " " + d.target;
  return text;
}

std::vector<OpenDescriptor> inherited_from(pid_t child, pid_t parent) {
  const std::vector<OpenDescriptor> parents = open_descriptors(parent);
  std::vector<OpenDescriptor> inherited;
  for (const auto& mine : open_descriptors(child)) {
    if (mine.fd <= 2) continue;
    for (const auto& theirs : parents) {
      // Compared with each parent descriptor, since a duplicated one may have another number in
      // the child. The break keeps it from being listed twice.
      if (same_open_file(child, mine.fd, parent, theirs.fd)) {
        inherited.push_back(mine);
        break;
      }
    }
  }
  return inherited;
}

pid_t parent_of(pid_t pid) {
  // Read past the command name, which may hold spaces and parentheses.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The last parenthesis ends the name: "42 (a) b) S 7" leaves " S 7", so the state is S and the
  // parent 7. An unreadable file has none and gives -1.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  // A zombie keeps its stat entry until it is reaped, yet counts as ended here.
  return state == "Z" ? -1 : parent;
}

}  // namespace tandor::testing
