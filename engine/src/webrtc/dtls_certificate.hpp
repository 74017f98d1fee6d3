#pragma once
// The DTLS certificate of this process's WebRTC transports, made in a millisecond instead of the
// 0.1 to 0.8 s that GStreamer's own takes.
//
// GStreamer 1.22's DTLS decoder gives every transport of a process one certificate with a
// 2048-bit RSA key that the first decoder generates when it is created, even where a certificate
// is set on it afterwards, so the first negotiation of every process waited for the key. Here
// that first certificate is made from an ECDSA P-256 certificate of ours (what standard WebRTC
// stacks use) instead. The plugin's certificate reports its whole PEM text, key included, as
// "pem", from which webrtcbin derives the fingerprint it announces; for this certificate it
// reports the certificate alone, so the fingerprint is the certificate's.
// Where the plugin or its class is not as expected, nothing changes and GStreamer makes its key.

namespace tandor::engine::webrtc {

// Installs the certificate once per process; later calls wait for the first. Call it before
// anything can create a DTLS element.
void use_quick_dtls_certificate();

}  // namespace tandor::engine::webrtc
