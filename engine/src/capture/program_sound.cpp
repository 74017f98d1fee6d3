/*
 * Finds the PulseAudio playback streams that belong to a process tree and copies their sound into
 * the mixer. Control is a chain of callbacks on the loop's thread: a sink input's report is
 * checked by follow, which asks for the sink; the answer names the monitor that record opens, and
 * on_recorded moves the samples on. A recording that ends is dropped and its stream asked about
 * anew, so moves and failures take the same path as new streams. The owner's thread steps in to
 * connect and to tear down.
 */
#include "engine/src/capture/program_sound.hpp"

#include <fmt/format.h>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <charconv>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/capture/process_tree.hpp"

namespace tandor::engine::capture {
namespace {

// The failure text in connect spells this out as 5 s, so the two must change together.
constexpr pa_usec_t kConnectTimeout = 5 * PA_USEC_PER_SEC;
// A followed stream whose recording keeps failing (a sink that refuses monitoring) is given up.
constexpr int kMaxRecordAttempts = 3;

// The property is text, so it counts as a process id only when the whole string is one decimal
// number above 0 that fits 32 bits: "412" gives 412, while "412x" and "0" give nothing.
std::optional<std::uint32_t> stream_process(const pa_proplist* properties) {
  const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
  if (text == nullptr) return std::nullopt;
  std::string_view digits(text);
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc{} || end != digits.data() + digits.size() || pid == 0) return std::nullopt;
  return pid;
}

}  // namespace

struct ProgramSound::State {
  struct Followed {
    State* state = nullptr;
    std::uint32_t sink_input = 0;
    std::uint32_t sink = 0;
    pa_stream* stream = nullptr;  // none until the sink's monitor is known
  };

  std::uint32_t root = 0;
  std::optional<std::uint32_t> client;
  std::shared_ptr<SoundMixer> mixer;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  bool timed_out = false;
  // Only PulseAudio's thread (or the owner with the loop locked) touches these.
  std::map<std::uint32_t, std::unique_ptr<Followed>> followed;
  // Kept apart from the entries because the count must survive stop_following between retries; it
  // goes back to 0 when a recording gets ready and is erased with the sink input.
  std::map<std::uint32_t, int> attempts;

  ~State();
  Status connect();
  void follow(const pa_sink_input_info& info);
  void record(Followed& entry, std::uint32_t monitor_source);
  void stop_following(std::uint32_t sink_input);
  void forget(std::uint32_t sink_input);
  void ask_sink_input(std::uint32_t sink_input);
};

namespace {

using State = ProgramSound::State;

// The callbacks go first: disconnecting changes the stream's state, and on_stream_state would
// otherwise run with an entry that is being given up.
void close_stream(pa_stream* stream) {
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  if (pa_stream_get_state(stream) != PA_STREAM_UNCONNECTED) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

void on_context_state(pa_context*, void* data) { pa_threaded_mainloop_signal(static_cast<State*>(data)->loop, 0); }

void on_connect_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* state = static_cast<State*>(data);
  state->timed_out = true;
  pa_threaded_mainloop_signal(state->loop, 0);
}

// A list of replies ends with a call that has eol set and no info, and an error, such as for a
// stream that has vanished, also arrives as eol; both are passed over.
void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  static_cast<State*>(data)->follow(*info);
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  auto* state = static_cast<State*>(data);
  // Recording may give a stream up, which changes the table: pick first, then record.
  std::vector<State::Followed*> waiting;
  for (auto& [index, entry] : state->followed) {
    if (entry->stream == nullptr && entry->sink == info->index) waiting.push_back(entry.get());
  }
  // Giving one up frees that entry alone, so the other pointers picked here stay valid.
  for (State::Followed* entry : waiting) state->record(*entry, info->monitor_source);
}

void on_event(pa_context*, pa_subscription_event_type_t event, std::uint32_t index, void* data) {
  auto* state = static_cast<State*>(data);
  if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
  if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
    state->forget(index);
    return;
  }
  // New or changed (moved to another sink, say): look at it again.
  state->ask_sink_input(index);
}

void on_recorded(pa_stream* stream, std::size_t, void* data) {
  auto* entry = static_cast<State::Followed*>(data);
  const void* bytes = nullptr;
  std::size_t size = 0;
  while (pa_stream_readable_size(stream) > 0) {
    // A size of 0 means there is nothing to take, and then drop must not be called; a null pointer
    // with a size is a hole, which has to be dropped like data.
    if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
    const std::size_t samples = size / sizeof(std::int16_t);
    if (bytes == nullptr) {
      entry->state->mixer->write_silence(entry->sink_input, samples);  // a hole in the recording
    } else {
      entry->state->mixer->write(entry->sink_input, {static_cast<const std::int16_t*>(bytes), samples});
    }
    pa_stream_drop(stream);
  }
}

void on_stream_state(pa_stream* stream, void* data) {
  auto state_now = pa_stream_get_state(stream);
  auto* entry = static_cast<State::Followed*>(data);
  if (state_now == PA_STREAM_READY) entry->state->attempts[entry->sink_input] = 0;
  if (state_now != PA_STREAM_FAILED && state_now != PA_STREAM_TERMINATED) return;
  // The server ends the recording of a stream that moves to another sink; if the stream still
  // exists, it is followed again where it went.
  State* state = entry->state;
  // Copied out because stop_following frees the entry.
  const std::uint32_t sink_input = entry->sink_input;
  state->stop_following(sink_input);
  state->ask_sink_input(sink_input);
}

}  // namespace

// Also cleans up after a connect that failed halfway, hence the null checks. The lock keeps
// callbacks out while streams and context are taken apart. It must be released before the stop,
// which waits for the loop's thread to end, and the loop is freed last because the context uses
// its API.
State::~State() {
  if (loop != nullptr) pa_threaded_mainloop_lock(loop);
  for (auto& [index, entry] : followed) {
    if (entry->stream != nullptr) close_stream(entry->stream);
  }
  followed.clear();
  if (context != nullptr) {
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
  }
  if (loop != nullptr) {
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
  }
  if (context != nullptr) pa_context_unref(context);
  if (loop != nullptr) pa_threaded_mainloop_free(loop);
}

// Blocks the caller until the server is ready, fails or the time runs out. A failing return frees
// neither loop nor context: they stay in the state for the destructor.
Status State::connect() {
  loop = pa_threaded_mainloop_new();
  if (loop == nullptr) return fail("could not start PulseAudio's loop");
  pa_threaded_mainloop_set_name(loop, "program-pulse");
  context = pa_context_new(pa_threaded_mainloop_get_api(loop), "tandor host");
  if (context == nullptr) return fail("could not make a PulseAudio context");
  pa_context_set_state_callback(context, on_context_state, this);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(Error("cannot reach the sound server").caused_by(Error(pa_strerror(pa_context_errno(context)))));
  }
  // Taken before the thread starts, so no state change can be signalled between reading the state
  // and waiting; the wait releases the lock while it sleeps.
  pa_threaded_mainloop_lock(loop);
  if (pa_threaded_mainloop_start(loop) < 0) {
    pa_threaded_mainloop_unlock(loop);
    return fail("could not start PulseAudio's loop");
  }
  pa_time_event* timer = pa_context_rttime_new(context, pa_rtclock_now() + kConnectTimeout, on_connect_timeout, this);
  pa_context_state_t now = pa_context_get_state(context);
  while (PA_CONTEXT_IS_GOOD(now) && now != PA_CONTEXT_READY && !timed_out) {
    pa_threaded_mainloop_wait(loop);
    now = pa_context_get_state(context);
  }
  if (timer != nullptr) pa_threaded_mainloop_get_api(loop)->time_free(timer);
  if (now != PA_CONTEXT_READY) {
    std::string reason = timed_out ? "no answer within 5 s" : pa_strerror(pa_context_errno(context));
    pa_threaded_mainloop_unlock(loop);
    return fail(Error("cannot reach the sound server").caused_by(Error(reason)));
  }
  // Subscribing comes before listing: a stream that starts between the two may then be reported
  // twice, which follow tolerates, instead of being missed. Dropping an operation's reference does
  // not cancel it.
  pa_context_set_subscribe_callback(context, on_event, this);
  if (pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)) {
    pa_operation_unref(op);
  }
  if (pa_operation* op = pa_context_get_sink_input_info_list(context, on_sink_input, this)) pa_operation_unref(op);
  pa_threaded_mainloop_unlock(loop);
  return {};
}

void State::ask_sink_input(std::uint32_t sink_input) {
  if (pa_operation* op = pa_context_get_sink_input_info(context, sink_input, on_sink_input, this)) {
    pa_operation_unref(op);
  }
}

// Runs for new, changed and listed streams alike, so it must bear repeats: one already followed on
// the same sink is left alone.
void State::follow(const pa_sink_input_info& info) {
  auto found = followed.find(info.index);
  if (found != followed.end() && found->second->sink == info.sink) return;
  // A process's id never changes, but its parent may have started it only now: ask each time.
  auto pid = stream_process(info.proplist);
  if (!pid || !program_sound_of(*pid, root, client)) return;
  if (attempts[info.index] >= kMaxRecordAttempts) return;
  // Done before the limit is checked, so a moved stream frees its own place: with 32 followed, it
  // finds 31 and is taken again.
  if (found != followed.end()) stop_following(info.index);
  if (followed.size() >= kMaxFollowedStreams) return;
  auto entry = std::make_unique<Followed>();
  entry->state = this;
  entry->sink_input = info.index;
  entry->sink = info.sink;
  followed.emplace(info.index, std::move(entry));
  // Recording needs the index of the sink's monitor source, which the sink's info gives; until
  // on_sink has it, the entry waits with no stream.
  if (pa_operation* op = pa_context_get_sink_info_by_index(context, info.sink, on_sink, this)) pa_operation_unref(op);
}

void State::record(Followed& entry, std::uint32_t monitor_source) {
  ++attempts[entry.sink_input];
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kMixRate, static_cast<std::uint8_t>(kMixChannels)};
  pa_channel_map channels{};
  pa_channel_map_init_stereo(&channels);
  pa_stream* stream = pa_stream_new(context, "shared program", &spec, &channels);
  if (stream == nullptr) return;
  // Narrows the recording from everything the sink plays to this one sink input; it has to be set
  // before the stream connects.
  if (pa_stream_set_monitor_stream(stream, entry.sink_input) < 0) {
    pa_stream_unref(stream);
    return;
  }
  pa_stream_set_read_callback(stream, on_recorded, &entry);
  pa_stream_set_state_callback(stream, on_stream_state, &entry);
  // Deliveries of about one block keep the mixer's reserve small.
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(kBlockSamples * sizeof(std::int16_t));
  const std::string source = fmt::format("{}", monitor_source);
  // The mixer ignores samples for ids it does not know, so the id is added before data can arrive.
  mixer->add_stream(entry.sink_input);
  // Set before connecting, so that stop_following below finds the stream and closes it.
  entry.stream = stream;
  if (pa_stream_connect_record(stream, source.c_str(), &attr,
                               static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
    // This frees the entry, so the reference must not be used afterwards.
    stop_following(entry.sink_input);
  }
}

void State::stop_following(std::uint32_t sink_input) {
  auto found = followed.find(sink_input);
  if (found == followed.end()) return;
  if (found->second->stream != nullptr) close_stream(found->second->stream);
  followed.erase(found);
  mixer->remove_stream(sink_input);
}

void State::forget(std::uint32_t sink_input) {
  stop_following(sink_input);
  attempts.erase(sink_input);
}

ProgramSound::ProgramSound(std::unique_ptr<State> state) : state_(std::move(state)) {}

ProgramSound::~ProgramSound() = default;

Result<std::unique_ptr<ProgramSound>> ProgramSound::start(std::uint32_t root, std::optional<std::uint32_t> client,
                                                           std::shared_ptr<SoundMixer> mixer) {
  // Callbacks get the state's address, so it lives on the heap from the start: moving the pointer
  // into ProgramSound leaves that address as it is.
  auto state = std::make_unique<State>();
  state->root = root;
  state->client = client;
  state->mixer = std::move(mixer);
  if (auto connected = state->connect(); !connected) return fail(std::move(connected.error()));
  return std::unique_ptr<ProgramSound>(new ProgramSound(std::move(state)));
}

}  // namespace tandor::engine::capture
