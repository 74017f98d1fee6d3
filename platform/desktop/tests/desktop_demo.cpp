// A small program over the desktop layer, run by the tests as separate processes:
//   tandor-desktop-demo instance     the single instance: a first start prints "[demo] ready" and
//                                    waits to be asked to show; a second start asks it and exits 0
//   tandor-desktop-demo animations   prints the animation setting as this process sees it

#include <chrono>
#include <future>
#include <string_view>

#include <fmt/format.h>

#include "common/output.hpp"
#include "platform/desktop/animation_setting.hpp"
#include "platform/desktop/single_instance.hpp"

namespace {

using tandor::output::err_line;
using tandor::output::out_line;

constexpr auto kShowWait = std::chrono::seconds(60);

int run_instance() {
  // Before the instance, so the listener thread is stopped before the promise goes.
  std::promise<void> shown;
  auto instance = tandor::platform::SingleInstance::claim();
  if (!instance) {
    err_line(fmt::format("[demo] going on as the only instance: {}", instance.error().full()));
    out_line("[demo] ready");
    return 0;
  }
  if (!instance->is_first()) {
    auto asked = instance->ask_first_to_show();
    out_line(asked ? "[demo] asked the first start to show" : "[demo] the first start could not be reached: " + asked.error().full());
    return 0;
  }
  auto listened = instance->listen([&shown, once = std::make_shared<std::once_flag>()] {
    std::call_once(*once, [&shown] { shown.set_value(); });
  });
  if (!listened) err_line(fmt::format("[demo] not listening: {}", listened.error().full()));
  out_line("[demo] ready");
  if (shown.get_future().wait_for(kShowWait) != std::future_status::ready) {
    err_line("[demo] nobody asked to show");
    return 1;
  }
  out_line("[demo] asked to show");
  return 0;
}

int run_animations() {
  out_line(tandor::platform::AnimationSetting().enabled() ? "animations on" : "animations off");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "instance") return run_instance();
  if (command == "animations") return run_animations();
  err_line("usage: tandor-desktop-demo instance|animations");
  return 2;
}
