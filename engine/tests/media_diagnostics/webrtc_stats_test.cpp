/*
 * Feeds handmade webrtcbin statistics to the code that sums the RTP totals and finds the selected
 * ICE route, then compares the resulting structs and their JSON. Small builders make one
 * GstStructure per record, and Reply nests them under field names, by which records can refer to
 * each other. The last test takes the whole path through a GstPromise, from the answer to the
 * logged events and the cleared in-flight flag. No peer or network is needed.
 */
#include "engine/src/media_diagnostics/webrtc_stats.hpp"

#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "engine/tests/support/media_log.hpp"

namespace tandor::engine {
namespace {

struct StructureFree {
  void operator()(GstStructure* s) const { gst_structure_free(s); }
};
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;

// A statistics record of `type`; further fields are set by the caller.
StructurePtr record(GstWebRTCStatsType type) {
  return StructurePtr(gst_structure_new("stats", "type", GST_TYPE_WEBRTC_STATS_TYPE, type, nullptr));
}

// The child is copied into the field as a boxed value. The caller still owns and frees its own
// structure, and later changes to it do not reach the parent.
void set_structure(GstStructure* parent, const char* name, const GstStructure* child) {
  gst_structure_set(parent, name, GST_TYPE_STRUCTURE, child, nullptr);
}

// A reply whose fields are the records in order, named by their position unless given a name.
struct Reply {
  StructurePtr reply{gst_structure_new_empty("application/x-webrtc-stats")};
  // Moves on only for records without a name, so named ones leave no hole in the numbering.
  int next = 0;
  // Nests a copy of the record and returns the reply, so calls can be chained. A name is needed
  // when another record refers to this one by its field name, as codec-id does.
  Reply& add(StructurePtr stats, std::string name = {}) {
    if (name.empty()) name = "record-" + std::to_string(next++);
    set_structure(reply.get(), name.c_str(), stats.get());
    return *this;
  }
};

// A null kind leaves the field out, so the reader has to find the kind through the codec or count
// the stream as unclassified.
StructurePtr inbound(const char* kind) {
  auto s = record(GST_WEBRTC_STATS_INBOUND_RTP);
  if (kind != nullptr) gst_structure_set(s.get(), "kind", G_TYPE_STRING, kind, nullptr);
  return s;
}

StructurePtr outbound(const char* kind) {
  auto s = record(GST_WEBRTC_STATS_OUTBOUND_RTP);
  gst_structure_set(s.get(), "kind", G_TYPE_STRING, kind, nullptr);
  return s;
}

StructurePtr codec(const char* mime) {
  auto s = record(GST_WEBRTC_STATS_CODEC);
  gst_structure_set(s.get(), "mime-type", G_TYPE_STRING, mime, nullptr);
  return s;
}

// The id is the field name of a codec record in the reply. It may name a record that is not there,
// which is one way to get an unclassified stream.
StructurePtr with_codec(StructurePtr s, const char* codec_id) {
  gst_structure_set(s.get(), "codec-id", G_TYPE_STRING, codec_id, nullptr);
  return s;
}

// The arguments are variadic and are read by the GType in front of them, so each literal needs the
// exact type: a plain 1 would be passed as an int where 64 bits are read. The fixed figures are
// all different, so a mixed-up field shows in the sums.
StructurePtr jitterbuffer(guint64 pushed, guint64 avg_jitter_ns, double rtx_per_packet) {
  return StructurePtr(gst_structure_new("application/x-rtp-jitterbuffer-stats", "num-pushed", G_TYPE_UINT64, pushed,
                                        "num-lost", G_TYPE_UINT64, guint64{1}, "num-late", G_TYPE_UINT64, guint64{2},
                                        "num-duplicates", G_TYPE_UINT64, guint64{3}, "rtx-count", G_TYPE_UINT64,
                                        guint64{4}, "rtx-success-count", G_TYPE_UINT64, guint64{5}, "avg-jitter",
                                        G_TYPE_UINT64, avg_jitter_ns, "rtx-per-packet", G_TYPE_DOUBLE, rtx_per_packet,
                                        "rtx-rtt", G_TYPE_UINT64, guint64{2'500'000}, nullptr));
}

struct TotalsCase {
  const char* name;
  // Adds the records to an empty reply. Their order matters where the last record decides, as with
  // the jitter.
  std::function<void(Reply&)> build;
  // A direction and kind without any record stays empty, which is not the same as totals that are
  // all zero.
  WebRtcStatsTotals expected;
};

TEST(WebRtcStatsTotals, SumsRecordsByDirectionAndKind) {
  const TotalsCase cases[] = {
      {"counts add up, the jitter of the last record wins",
       [](Reply& r) {
         // The packets add up to 100 + 50 = 150. Jitter arrives in seconds and is not summed: the
         // second record's 0.010 replaces 0.004 and is reported as 10.0 ms.
         auto a = inbound("video");
         gst_structure_set(a.get(), "packets-received", G_TYPE_UINT64, guint64{100}, "jitter", G_TYPE_DOUBLE, 0.004,
                           "nack-count", G_TYPE_UINT, 2u, nullptr);
         auto b = inbound("video");
         gst_structure_set(b.get(), "packets-received", G_TYPE_UINT64, guint64{50}, "jitter", G_TYPE_DOUBLE, 0.010,
                           "pli-count", G_TYPE_UINT, 1u, "fir-count", G_TYPE_UINT64, guint64{7}, nullptr);
         r.add(std::move(a)).add(std::move(b));
       },
       {.inbound_video = RtpInboundTotals{.packets_received = 150, .jitter_ms = 10.0, .nack_sent = 2, .pli_sent = 1,
                                          .fir_sent = 7}}},
      {"signed losses, u32 counts and doubles that do not count",
       [](Reply& r) {
         // Losses are signed and may be negative: -3 as a 32-bit and 10 as a 64-bit integer give
         // 7. Counts are read from integers of either width but not from doubles, so
         // bytes-received stays at 4000 despite the 1e6, and packets-repaired stays at 0.
         auto a = inbound("audio");
         gst_structure_set(a.get(), "packets-lost", G_TYPE_INT, -3, "bytes-received", G_TYPE_UINT, 4000u,
                           "packets-repaired", G_TYPE_DOUBLE, 9.0, nullptr);
         auto b = inbound("audio");
         gst_structure_set(b.get(), "packets-lost", G_TYPE_INT64, gint64{10}, "bytes-received", G_TYPE_DOUBLE, 1e6,
                           "packets-discarded", G_TYPE_UINT64, guint64{6}, "packets-duplicated", G_TYPE_UINT, 8u,
                           nullptr);
         r.add(std::move(a)).add(std::move(b));
       },
       {.inbound_audio = RtpInboundTotals{.payload_bytes_received = 4000, .packets_lost = 7, .packets_discarded = 6,
                                          .packets_duplicated = 8}}},
      {"jitter buffer figures only from records that carry them",
       [](Reply& r) {
         // Counts are summed, for example 10 + 20 = 30 pushed and 2 + 2 = 4 late, while the
         // averages come from the later record. Nanoseconds become milliseconds, so 3'000'000 is
         // reported as 3.0. The third record has no jitter buffer and leaves these figures as they
         // are.
         auto a = inbound("video");
         set_structure(a.get(), "gst-rtpjitterbuffer-stats", jitterbuffer(10, 1'500'000, 0.25).get());
         auto b = inbound("video");
         set_structure(b.get(), "gst-rtpjitterbuffer-stats", jitterbuffer(20, 3'000'000, 0.5).get());
         r.add(std::move(a)).add(std::move(b)).add(inbound("video"));
       },
       {.inbound_video = RtpInboundTotals{.rtx_requested = 8, .rtx_succeeded = 10, .packets_late = 4,
                                          .jitterbuffer_packets_pushed = 30, .jitterbuffer_packets_lost = 2,
                                          .jitterbuffer_packets_duplicated = 6, .jitterbuffer_avg_jitter_ms = 3.0,
                                          .jitterbuffer_rtx_per_packet = 0.5, .jitterbuffer_rtx_rtt_ms = 2.5}}},
      {"kind from the codec's mime type, lower-cased; a kind text is taken as it is",
       [](Reply& r) {
         // The kind is the part of the mime type before the slash, in lower case, so Video/H264
         // gives video. A text without a slash is used whole.
         r.add(codec("Video/H264"), "codec-v").add(codec("audio"), "codec-a");
         r.add(with_codec(inbound(nullptr), "codec-v"));
         r.add(with_codec(inbound(nullptr), "codec-a"));
         // From here on no stream can be classified: a kind with a capital letter, a codec that is
         // not there, neither kind nor codec, the kind data, and a codec without a mime type. That
         // makes 5; the codec records themselves are not streams and do not count.
         r.add(inbound("Video"));
         r.add(with_codec(inbound(nullptr), "codec-missing"));
         r.add(inbound(nullptr));
         r.add(outbound("data"));
         r.add(record(GST_WEBRTC_STATS_CODEC), "codec-bare").add(with_codec(inbound(nullptr), "codec-bare"));
       },
       {.inbound_video = RtpInboundTotals{}, .inbound_audio = RtpInboundTotals{}, .unclassified = 5}},
      {"outbound records, other types, untyped records and plain fields",
       [](Reply& r) {
         auto a = outbound("audio");
         gst_structure_set(a.get(), "packets-sent", G_TYPE_UINT64, guint64{30}, "bytes-sent", G_TYPE_UINT, 900u,
                           "nack-count", G_TYPE_UINT, 1u, "pli-count", G_TYPE_UINT, 2u, "fir-count", G_TYPE_UINT, 3u,
                           nullptr);
         // This record, the untyped one and the plain text field below must be passed over. They
         // do not even count as unclassified, although two of them give a known kind.
         auto remote = record(GST_WEBRTC_STATS_REMOTE_INBOUND_RTP);
         gst_structure_set(remote.get(), "kind", G_TYPE_STRING, "video", nullptr);
         auto untyped = StructurePtr(gst_structure_new("stats", "kind", G_TYPE_STRING, "video", nullptr));
         r.add(std::move(a)).add(std::move(remote)).add(std::move(untyped));
         gst_structure_set(r.reply.get(), "note", G_TYPE_STRING, "not a record", nullptr);
       },
       {.outbound_audio = RtpOutboundTotals{.packets_sent = 30, .payload_bytes_sent = 900, .nack_received = 1,
                                            .pli_received = 2, .fir_received = 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    c.build(reply);
    WebRtcStatsTotals totals = read_webrtc_stats_totals(reply.reply.get());
    EXPECT_EQ(totals, c.expected) << webrtc_stats_payload(totals) << "\nexpected " << webrtc_stats_payload(c.expected);
  }
}

TEST(WebRtcStatsPayload, MembersInOrder) {
  // Kinds without records are written as null, but unclassified_streams is left out while it is 0.
  EXPECT_EQ(webrtc_stats_payload({}),
            R"({"inbound_video":null,"outbound_video":null,"inbound_audio":null,"outbound_audio":null})");
  // The inbound values are given by position and nearly all count upwards, so two swapped members
  // would show in the text. JSON has no NaN, so the last one is written as null.
  WebRtcStatsTotals totals{
      .outbound_video = RtpOutboundTotals{.packets_sent = 1, .payload_bytes_sent = 2, .nack_received = 3,
                                          .pli_received = 4, .fir_received = 5},
      .inbound_audio = RtpInboundTotals{1, 2, -3, 4, 5, 6, 7.5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0.125, 2.0,
                                        std::numeric_limits<double>::quiet_NaN()},
      .unclassified = 3};
  EXPECT_EQ(webrtc_stats_payload(totals),
            R"({"inbound_video":null,)"
            R"("outbound_video":{"packets_sent":1,"payload_bytes_sent":2,"nack_received":3,"pli_received":4,)"
            R"("fir_received":5},)"
            R"("inbound_audio":{"packets_received":1,"payload_bytes_received":2,"packets_lost":-3,)"
            R"("packets_repaired":4,"packets_discarded":5,"packets_duplicated":6,"jitter_ms":7.5,"nack_sent":8,)"
            R"("pli_sent":9,"fir_sent":10,"rtx_requested":11,"rtx_succeeded":12,"packets_late":13,)"
            R"("jitterbuffer_packets_pushed":14,"jitterbuffer_packets_lost":15,)"
            R"("jitterbuffer_packets_duplicated":16,"jitterbuffer_avg_jitter_ms":0.125,)"
            R"("jitterbuffer_rtx_per_packet":2.0,"jitterbuffer_rtx_rtt_ms":null},)"
            R"("outbound_audio":null,"unclassified_streams":3})");
}

// Also used for remote candidates, although the record type is the local one: the route is found
// by id, not by type. Without an id the record is known by its field name in the reply.
StructurePtr candidate(const char* id, const char* type, const char* protocol, const char* address) {
  auto s = record(GST_WEBRTC_STATS_LOCAL_CANDIDATE);
  if (id != nullptr) gst_structure_set(s.get(), "id", G_TYPE_STRING, id, nullptr);
  gst_structure_set(s.get(), "candidate-type", G_TYPE_STRING, type, "protocol", G_TYPE_STRING, protocol, "address",
                    G_TYPE_STRING, address, nullptr);
  return s;
}

// A null candidate id leaves that field out, which makes a pair that cannot be followed to both
// ends.
StructurePtr pair(const char* id, const char* local, const char* remote) {
  auto s = record(GST_WEBRTC_STATS_CANDIDATE_PAIR);
  gst_structure_set(s.get(), "id", G_TYPE_STRING, id, nullptr);
  if (local != nullptr) gst_structure_set(s.get(), "local-candidate-id", G_TYPE_STRING, local, nullptr);
  if (remote != nullptr) gst_structure_set(s.get(), "remote-candidate-id", G_TYPE_STRING, remote, nullptr);
  return s;
}

// The lookup starts from this record: the transport names a pair, and the pair names its two
// candidates.
StructurePtr transport(const char* selected) {
  auto s = record(GST_WEBRTC_STATS_TRANSPORT);
  gst_structure_set(s.get(), "selected-candidate-pair-id", G_TYPE_STRING, selected, nullptr);
  return s;
}

TEST(IceRoute, FollowsTheSelectedPairToBothCandidates) {
  using T = CandidateTransport;
  using F = CandidateFamily;
  using Y = CandidateType;
  using S = CandidateScope;
  // The scopes follow from the addresses given to the candidates below, one from a private range
  // and one loopback. The same route is used again for the payload check at the end.
  const IceRoute selected{.selected = true,
                          .local = CandidateClass{T::Udp, F::Ipv4, Y::Host, S::Private},
                          .remote = CandidateClass{T::Tcp, F::Ipv4, Y::Relay, S::Loopback}};
  struct Case {
    const char* name;
    std::function<void(Reply&)> build;
    // A route is found whole or not at all. If the pair, one of its candidate ids or a candidate
    // record is missing, the result is the default route, even when the local side is known.
    IceRoute expected;
  } cases[] = {
      {"nothing selected yet", [](Reply& r) { r.add(pair("p1", "l1", "r1")).add(transport("")); }, {}},
      {"the first transport naming a pair wins",
       [](Reply& r) {
         // The pair is added after the transports that name it, so the reader cannot rely on the
         // order of records. The second transport names a pair that does not exist and must not
         // replace the first.
         r.add(candidate("l1", "host", "udp", "192.168.1.5"))
             .add(candidate(nullptr, "relay", "tcp", "127.0.0.1"), "r1")  // indexed by its field name
             .add(transport("p1"))
             .add(transport("p-missing"))
             .add(pair("p1", "l1", "r1"));
       },
       selected},
      {"the remote candidate is missing",
       [](Reply& r) {
         r.add(candidate("l1", "host", "udp", "192.168.1.5")).add(pair("p1", "l1", "r1")).add(transport("p1"));
       },
       {}},
      {"the pair names no remote candidate",
       [](Reply& r) {
         r.add(candidate("l1", "host", "udp", "192.168.1.5")).add(pair("p1", "l1", nullptr)).add(transport("p1"));
       },
       {}},
      {"the selected pair is not in the answer", [](Reply& r) { r.add(transport("p1")); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    c.build(reply);
    IceRoute route = read_ice_route(reply.reply.get());
    EXPECT_EQ(route, c.expected) << ice_route_payload(route);
  }
  EXPECT_EQ(ice_route_payload({}), R"({"selected":false})");
  EXPECT_EQ(ice_route_payload(selected),
            R"({"selected":true,"local":{"kind":"host","transport":"udp","family":"ipv4","scope":"private"},)"
            R"("remote":{"kind":"relay","transport":"tcp","family":"ipv4","scope":"loopback"}})");
}

struct PromiseUnref {
  void operator()(GstPromise* p) const { gst_promise_unref(p); }
};

TEST(PollWebRtcStats, WritesOnlyRepliesWhileRunningAndAlwaysClearsTheFlag) {
  struct Case {
    const char* role;
    // Whether the monitor is still running when the answer comes. If it is not, even a valid reply
    // must write nothing.
    bool running;
    std::function<void(GstPromise*)> answer;
    std::vector<std::string> events;
  } cases[] = {
      {"stats-replied", true,
       [](GstPromise* p) { gst_promise_reply(p, gst_structure_new_empty("application/x-webrtc-stats")); },
       {"webrtc-stats", "ice-route"}},
      {"stats-stopped", false,
       [](GstPromise* p) { gst_promise_reply(p, gst_structure_new_empty("application/x-webrtc-stats")); }, {}},
      {"stats-interrupted", true, [](GstPromise* p) { gst_promise_interrupt(p); }, {}},
      {"stats-no-reply", true, [](GstPromise* p) { gst_promise_reply(p, nullptr); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    auto running = std::make_shared<std::atomic<bool>>(c.running);
    // Starts as true, as if the request had just been sent. It has to be cleared for each kind of
    // answer, because a flag that stays set would keep later ticks from asking again.
    auto in_flight = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<GstPromise, PromiseUnref> promise(new_webrtc_stats_promise({c.role, running, in_flight}));
    // Replying to or interrupting a promise runs its change callback before the call returns, so
    // the flag and the log can be checked right away.
    c.answer(promise.get());
    EXPECT_FALSE(in_flight->load());
    // The whole list is compared, order included, so an extra line fails as well as a missing one.
    // Each case has its own role, which keeps its lines apart from the others.
    EXPECT_EQ(testing::media_events_before_marker(c.role), c.events);
  }
  auto lines = testing::media_log_lines("stats-replied");
  // Guards the two index accesses below.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(json::to_json(*lines[0].find("payload")),
            R"({"inbound_video":null,"outbound_video":null,"inbound_audio":null,"outbound_audio":null})");
  EXPECT_EQ(json::to_json(*lines[1].find("payload")), R"({"selected":false})");
}

}  // namespace
}  // namespace tandor::engine
