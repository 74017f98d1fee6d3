/*
 * Holds a whole HTML page as one string. Its script reads the relay, the code and an optional stun
 * server from the query, and sends the join once the socket opens. Incoming messages pass through
 * one promise chain, so an offer is answered before the candidates behind it are added. Two
 * repeated polls of getStats run beside that: a quick one notes the first frame and the pauses, a
 * slower one posts the report. They share `seen`, `changes` and `gaps`, which are sent whole with
 * each report.
 */
#pragma once
// The page a headless browser opens as a viewer of `tandor host`: it joins through the relay's
// WebSocket, answers the offer with the browser's own WebRTC stack, plays the picture and the
// sound, and posts what it saw and heard to /report every half second, with when each step of
// its join happened (ms since the page's script started), its state changes and the pauses of
// its picture (with their wall times).

namespace tandor::engine::host::testing {

// `mark` keeps the first time of a leg, so a later repeat does not move it. watchFrames arms its
// timer again after getStats returns, so its polls never overlap; decoding that stops at 1000 ms
// and resumes at 1700 ms is stored as a gap of 700, while a stop of 300 ms is not stored. The
// handler catches its errors into `seen.errors`, which keeps the chain going after a bad message.
// In a report, `video` and `audio` stay null until inbound statistics exist, and with two streams
// of one kind the last one listed wins.
inline constexpr const char* kBrowserViewerPage = R"html(<!doctype html>
<html><head><title>viewer</title></head><body><video id="video" muted autoplay playsinline></video>
<audio id="audio" autoplay></audio>
<script>
const query = new URLSearchParams(location.search);
const socket = new WebSocket(query.get("relay"));
const pc = new RTCPeerConnection({iceServers: query.get("stun") ? [{urls: query.get("stun")}] : []});
const video = document.getElementById("video");
const audio = document.getElementById("audio");
const seen = {offer: "", answer: "", errors: [], legs: {}};
const started = performance.now();
const mark = (leg) => { if (!(leg in seen.legs)) seen.legs[leg] = Math.round(performance.now() - started); };
const send = (message) => socket.send(JSON.stringify(message));
// Every state change with its wall time, and every pause in decoding of half a second or more
// with the wall time the picture moved again.
const changes = [];
const gaps = [];
const change = (state) => { mark(state); changes.push({state: state, at: Date.now()}); };
pc.oniceconnectionstatechange = () => change("ice-" + pc.iceConnectionState);
pc.onconnectionstatechange = () => change("peer-" + pc.connectionState);
let decodedSeen = 0, decodedAt = 0;
const watchFrames = async () => {
  const stats = await pc.getStats();
  let decoded = 0;
  stats.forEach((s) => { if (s.type === "inbound-rtp" && s.kind === "video") decoded = s.framesDecoded || 0; });
  const now = Date.now();
  if (decoded > decodedSeen) {
    if (decodedSeen === 0) mark("first-frame");
    else if (now - decodedAt >= 500) gaps.push({gap_ms: now - decodedAt, at: now});
    decodedSeen = decoded;
    decodedAt = now;
  }
  setTimeout(watchFrames, 10);
};
watchFrames();
// Sound is decoded only while something plays it.
pc.ontrack = (event) => {
  const element = event.track.kind === "video" ? video : audio;
  element.srcObject = new MediaStream([event.track]);
  element.play().catch((e) => seen.errors.push("play " + event.track.kind + ": " + e));
};
pc.onicecandidate = (event) => {
  if (event.candidate && event.candidate.candidate) {
    send({type: "ice", mline: event.candidate.sdpMLineIndex, candidate: event.candidate.candidate});
  }
};
socket.onopen = () => { mark("join"); send({type: "join", code: query.get("code")}); };
// One message at a time: a candidate must wait until the offer it belongs to is installed.
let queue = Promise.resolve();
socket.onmessage = (event) => { queue = queue.then(() => handle(JSON.parse(event.data))); };
const handle = async (message) => {
  try {
    if (message.type === "sdp" && message.kind === "offer") {
      mark("offer");
      seen.offer = message.sdp;
      await pc.setRemoteDescription({type: "offer", sdp: message.sdp});
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      seen.answer = answer.sdp;
      send({type: "sdp", kind: "answer", sdp: answer.sdp});
      mark("answer");
    } else if (message.type === "ice" && message.candidate && message.candidate.startsWith("candidate:")) {
      await pc.addIceCandidate({candidate: message.candidate, sdpMLineIndex: message.mline});
    }
  } catch (e) {
    seen.errors.push(message.type + ": " + e);
  }
};
setInterval(async () => {
  const report = {offer: seen.offer, answer: seen.answer, errors: seen.errors, legs: seen.legs, state: pc.connectionState,
                  changes: changes, gaps: gaps,
                  width: video.videoWidth, height: video.videoHeight, video: null, audio: null};
  const stats = await pc.getStats();
  stats.forEach((s) => {
    if (s.type !== "inbound-rtp") return;
    report[s.kind] = {framesReceived: s.framesReceived || 0, framesDecoded: s.framesDecoded || 0,
                      keyFramesDecoded: s.keyFramesDecoded || 0, framesDropped: s.framesDropped || 0,
                      frameWidth: s.frameWidth || 0, frameHeight: s.frameHeight || 0, pliCount: s.pliCount || 0,
                      firCount: s.firCount || 0, nackCount: s.nackCount || 0, packetsLost: s.packetsLost || 0,
                      packetsReceived: s.packetsReceived || 0, decoder: s.decoderImplementation || "",
                      totalAudioEnergy: s.totalAudioEnergy || 0, totalSamplesDuration: s.totalSamplesDuration || 0};
  });
  fetch("/report", {method: "POST", body: JSON.stringify(report)}).catch(() => {});
}, 500);
</script></body></html>
)html";

}  // namespace tandor::engine::host::testing
