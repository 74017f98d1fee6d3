/*
 * Calls `ignore_sigpipe` first, then leaves the run to `tray_main`.
 */
#include "common/sigpipe.hpp"
#include "tray/src/main/tray_main.hpp"

int main(int argc, char** argv) {
  tandor::ignore_sigpipe();
  return tandor::tray::tray_main(argc, argv);
}
