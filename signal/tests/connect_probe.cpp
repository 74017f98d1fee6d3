// Connects to the relay address given on the command line, prints "connected" or the error,
// and exits 0 or 1. The TLS trust store is read once per process, so tests that change
// SSL_CERT_FILE run this program rather than connecting in their own process.
#include <cstdio>

#include "common/async/runtime.hpp"
#include "signal/src/client/signal_client.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto runtime = tandor::async::build_async_runtime(1);
  if (!runtime) return 2;
  auto outcome = runtime->block_on([](std::string url) -> boost::asio::awaitable<std::string> {
    auto client = co_await tandor::signal::client::connect_signal_client(url);
    if (!client) co_return client.error().full();
    co_await tandor::signal::client::close_signal_client(std::move(*client));
    co_return "connected";
  }(argv[1]));
  std::puts(outcome.c_str());
  return outcome == "connected" ? 0 : 1;
}
