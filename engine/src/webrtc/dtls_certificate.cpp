#include "engine/src/webrtc/dtls_certificate.hpp"

#include <gst/gst.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tandor::engine::webrtc {
namespace {

constexpr long kValiditySeconds = 365L * 24 * 3600;
constexpr long kClockSkewSeconds = 24L * 3600;

template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* value) const {
    Free(value);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Freer<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO_free>>;

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

struct Pems {
  std::string certificate;  // the certificate alone
  std::string whole;        // certificate, then key
};

// A self-signed certificate on a new P-256 key, as the class reads it: certificate first.
std::optional<Pems> make_pems() {
  KeyPtr key(EVP_EC_gen("P-256"));
  CertificatePtr certificate(X509_new());
  if (!key || !certificate) return std::nullopt;
  unsigned char serial_bytes[8];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return std::nullopt;
  serial_bytes[0] &= 0x7f;  // a positive serial number
  std::unique_ptr<BIGNUM, Freer<BN_free>> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!serial || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr) {
    return std::nullopt;
  }
  X509_NAME* name = X509_get_subject_name(certificate.get());
  const auto* common_name = reinterpret_cast<const unsigned char*>("tandor");
  if (X509_set_version(certificate.get(), 2) != 1 ||
      X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_ASC, common_name, -1, -1, 0) != 1 ||
      X509_set_issuer_name(certificate.get(), name) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kClockSkewSeconds) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds) == nullptr ||
      X509_set_pubkey(certificate.get(), key.get()) != 1 || X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
    return std::nullopt;
  }
  BioPtr certificate_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (!certificate_bio || !key_bio || PEM_write_bio_X509(certificate_bio.get(), certificate.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::nullopt;
  }
  Pems pems{bio_text(certificate_bio.get()), {}};
  pems.whole = pems.certificate + bio_text(key_bio.get());
  return pems;
}

// The plugin's certificate class is private to it and registered only when its first certificate
// is made, which is also when that certificate would generate its key. So for that one moment
// GObject's own constructor, which the class inherits when it is set up, is wrapped: it finds
// the class by name, fills the certificate's PEM where none was given, and wraps the class's
// property reader. Classes set up meanwhile only pass through the wrapper.
struct Installed {
  Pems pems;
  GObject* (*object_constructor)(GType, guint, GObjectConstructParam*) = nullptr;
  std::atomic<GType> certificate_type{G_TYPE_INVALID};  // read by whatever else passes through
  GParamSpec* pem_property = nullptr;
  void (*get_property)(GObject*, guint, GValue*, GParamSpec*) = nullptr;
};
Installed* installed = nullptr;  // set once, kept for the life of the process

void get_property(GObject* object, guint id, GValue* value, GParamSpec* property) {
  installed->get_property(object, id, value, property);
  if (property != installed->pem_property) return;
  const char* pem = g_value_get_string(value);
  if (pem != nullptr && installed->pems.whole == pem) g_value_set_static_string(value, installed->pems.certificate.c_str());
}

// The first certificate of the class, whose class is now set up.
void take_certificate_class(GType type, guint count, GObjectConstructParam* params) {
  auto* object_class = static_cast<GObjectClass*>(g_type_class_peek(type));
  GParamSpec* pem = object_class != nullptr ? g_object_class_find_property(object_class, "pem") : nullptr;
  if (pem == nullptr || pem->owner_type != type || !G_IS_PARAM_SPEC_STRING(pem) || object_class->get_property == nullptr) {
    return;
  }
  GValue* given = nullptr;
  for (guint i = 0; i < count; ++i) {
    if (params[i].pspec == pem) given = params[i].value;
  }
  if (given == nullptr || !G_VALUE_HOLDS_STRING(given) || g_value_get_string(given) != nullptr) return;
  installed->pem_property = pem;
  installed->get_property = object_class->get_property;
  object_class->get_property = get_property;
  g_value_set_static_string(given, installed->pems.whole.c_str());
  installed->certificate_type = type;
}

GObject* construct(GType type, guint count, GObjectConstructParam* params) {
  if (installed->certificate_type == G_TYPE_INVALID && std::strcmp(g_type_name(type), "GstDtlsCertificate") == 0) {
    take_certificate_class(type, count, params);
  }
  return installed->object_constructor(type, count, params);
}

void install() {
  GstElementFactory* factory = gst_element_factory_find("dtlsdec");
  if (factory == nullptr) return;
  auto pems = make_pems();
  auto* object_class = static_cast<GObjectClass*>(g_type_class_ref(G_TYPE_OBJECT));
  if (pems && object_class->constructor != nullptr) {
    installed = new Installed{std::move(*pems), object_class->constructor};
    object_class->constructor = construct;
  }
  // The process's first decoder makes the certificate every later one shares.
  if (GstElement* decoder = gst_element_factory_create(factory, nullptr)) gst_object_unref(gst_object_ref_sink(decoder));
  if (installed != nullptr) object_class->constructor = installed->object_constructor;
  g_type_class_unref(object_class);
  gst_object_unref(factory);
}

std::once_flag install_once;

}  // namespace

void use_quick_dtls_certificate() { std::call_once(install_once, install); }

}  // namespace tandor::engine::webrtc
