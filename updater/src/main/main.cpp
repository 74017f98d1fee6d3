#include <csignal>
#include <string>
#include <vector>

#include "updater/src/main/updater_main.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  tandor::updater::updater_main(std::vector<std::string>(argv, argv + argc));
  return 0;
}
