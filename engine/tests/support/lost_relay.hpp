#pragma once
// What every engine whose relay went away under it must show: exit 1 and one "Error: " line that
// names the relay. Prints how long after `lost` each ended, for the reader of the test's output.

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <iostream>
#include <string>

#include "tests/support/engine_process.hpp"

namespace tandor::engine::testing {

inline void expect_relay_lost(std::initializer_list<tandor::testing::EngineProcess*> programs, const std::string& url,
                              const std::string& reason_start, std::chrono::steady_clock::time_point lost,
                              std::chrono::seconds within) {
  const std::string line = "Error: lost the connection to the relay at " + url + ": " + reason_start;
  for (tandor::testing::EngineProcess* program : programs) {
    EXPECT_EQ(program->wait_exit(within), 1) << program->out() << program->err();
    const std::string err = program->err();
    const auto at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("Error: "), err.rfind("Error: ")) << "one Error line\n" << err;
    std::cout << "after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost).count()
              << " ms: " << (at == std::string::npos ? err : err.substr(at));
  }
}

}  // namespace tandor::engine::testing
