/*
 * Runs the openssl tool three times, each step using files of the one before: a self-signed
 * authority, a server key with its signing request, and the certificate signed from both. A failed
 * run throws with the tool's error output.
 */
#include "tests/support/test_certificates.hpp"

#include <fstream>
#include <stdexcept>

#include "tests/support/run_process.hpp"

namespace tandor::testing {
namespace {

void openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/openssl");
  auto result = run_process(args);
  if (result.exit_code != 0) throw std::runtime_error("openssl failed: " + result.err);
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& folder) {
  TestCertificates out{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  auto ca_key = (folder / "ca.key").string();
  auto csr = (folder / "server.csr").string();
  auto ext = folder / "server.ext";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(ext) << "subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:" << kBehindProxyHost << ",DNS:" << kRelayProxyHost
                     << "\n";
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", ca_key,
           "-out", out.ca.string(), "-subj", "/CN=tandor test authority", "-days", "2"});
  // "-nodes" leaves the key unencrypted, so loading it needs no passphrase.
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
           out.server_key.string(), "-out", csr, "-subj", "/CN=localhost"});
  openssl({"x509", "-req", "-in", csr, "-CA", out.ca.string(), "-CAkey", ca_key, "-CAcreateserial", "-out",
           out.server_cert.string(), "-days", "2", "-extfile", ext.string()});
  return out;
}

}  // namespace tandor::testing
