#include "common/sigpipe.hpp"
#include "engine/src/main/entry.hpp"

int main(int argc, char** argv) {
  tandor::ignore_sigpipe();
  return tandor::engine::run_engine_main(argc, argv);
}
