// A parent for the tests of the parent-death signal: starts its arguments as a supervised child,
// prints the child's pid on a line, and waits to be killed.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process/child_process.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  tandor::process::ChildCommand command;
  command.argv.assign(argv + 1, argv + argc);
  command.output = tandor::process::ChildStream::null_device;
  command.error = tandor::process::ChildStream::null_device;
  auto child = tandor::process::spawn_child(command);
  if (!child) return 1;
  std::printf("%d\n", child->pid());
  std::fflush(stdout);
  for (;;) ::pause();
}
