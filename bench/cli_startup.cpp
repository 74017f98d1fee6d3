// How long the engine takes to answer the help requests the desktop client and users make.
// Prints the mean, median and worst wall time of `tandor --help` and `tandor list --help`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/run_process.hpp"

namespace {

void measure(const std::string& program, const std::vector<std::string>& args, int runs) {
  std::vector<double> ms;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto result = tandor::testing::run_process(argv);
    auto end = std::chrono::steady_clock::now();
    if (result.exit_code != 0) {
      std::fprintf(stderr, "tandor exited with %d\n", result.exit_code);
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  double mean = 0;
  for (double v : ms) mean += v;
  mean /= static_cast<double>(ms.size());
  std::string name = "tandor";
  for (const auto& a : args) name += " " + a;
  std::printf("%-20s mean %.2f ms  median %.2f ms  max %.2f ms  (%d runs)\n", name.c_str(), mean,
              ms[ms.size() / 2], ms.back(), runs);
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 1 ? argv[1] : tandor::testing::built_program("tandor");
  constexpr int kRuns = 50;
  measure(program, {"--help"}, kRuns);
  measure(program, {"list", "--help"}, kRuns);
  return 0;
}
