// tandor-descriptor-report FILE: writes the descriptors this program was started with to FILE,
// one "number target" line each, and exits. A stand-in for a program we start (an installer, a
// relaunched client) that shows what it was handed.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<std::string> lines;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return 1;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::atoi(name.c_str()) == ::dirfd(folder)) continue;
    char target[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target);
    lines.push_back(name + " " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0));
  }
  ::closedir(folder);
  std::ofstream report(argv[1]);
  for (const std::string& line : lines) report << line << "\n";
  return report ? 0 : 1;
}
