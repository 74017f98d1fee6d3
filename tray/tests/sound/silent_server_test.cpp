// The process's sounds against a sound server that takes the connection and never answers: the
// thread that plays a click or a cue (the UI thread, in the client) goes on at once each time.
// A program of its own, since the process's mixer stays held by that server until it exits.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/sound/interface_sounds.hpp"
#include "tray/src/sound/sound_mixer.hpp"
#include "tray/src/sound/sound_tables.hpp"

namespace {

using namespace tandor::tray;
using namespace std::chrono_literals;

// A frame of the UI thread, generous for a loaded test machine.
constexpr auto kOneFrame = 50ms;

TEST(SilentSoundServer, PlayingNeverWaitsForTheServer) {
  tandor::testing::TempFolder folder;
  const std::string path = (folder.path() / "native").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 8), 0);  // connections wait in the backlog, never accepted

  tandor::testing::ScopedEnv env;
  env.set("PULSE_SERVER", ("unix:" + path).c_str());
  env.set("PULSE_CLIENTCONFIG", "/dev/null");
  prepare_sounds();  // as the preparation thread does at start-up
  set_interface_sounds_enabled(true);

  for (int i = 0; i < 10; ++i) {
    const auto start = std::chrono::steady_clock::now();
    play_click(ClickSound::Select);
    play_cue(SoundCue::ViewerArrived);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kOneFrame) << "press " << i;
  }
  EXPECT_FALSE(process_sound_mixer().output_open());
  EXPECT_FALSE(process_sound_mixer().unavailable()) << "the server did not hold the mixer: the test shows nothing";
  ::close(listener);
}

}  // namespace
