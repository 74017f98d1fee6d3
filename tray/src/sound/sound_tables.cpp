#include "tray/src/sound/sound_tables.hpp"

#include <system_error>
#include <thread>

#include "common/thread_name.hpp"

namespace tandor::tray {

CueTable build_cue_table() {
  CueTable table;
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = synthesize_cue(cue_recipe(static_cast<SoundCue>(i)));
  return table;
}

ClickTable build_click_table() {
  ClickTable table;
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = synthesize_cue(click_recipe(static_cast<ClickSound>(i)));
  return table;
}

// Kept on the heap and never freed: a voice may still be reading a buffer while the process ends.
const CueTable& cue_sounds() {
  static const CueTable* table = new CueTable(build_cue_table());
  return *table;
}

const ClickTable& click_sounds() {
  static const ClickTable* table = new ClickTable(build_click_table());
  return *table;
}

void prepare_sounds() {
  cue_sounds();
  click_sounds();
}

void start_sound_preparation() {
  try {
    std::thread([] {
      set_current_thread_name("tandor-sound-prepare");
      prepare_sounds();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: each table is rendered by its first user.
  }
}

}  // namespace tandor::tray
