/*
 * Passes the argument vector to the updater and exits with 0 regardless of the outcome.
 */
#include <string>
#include <vector>

#include "common/sigpipe.hpp"
#include "updater/src/main/updater_main.hpp"

int main(int argc, char** argv) {
  tandor::ignore_sigpipe();
  tandor::updater::updater_main(std::vector<std::string>(argv, argv + argc));
  return 0;
}
