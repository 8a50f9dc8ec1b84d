/*
 * Checks that OpenSSL parses as many certificates from the built-in bundle as it has BEGIN lines.
 */
#include "src/update/builtin_roots.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

namespace corvanta::update {
namespace {

// A bundle mangled while it was built would silently refuse every server.
TEST(BuiltinRoots, EveryCertificateInTheBundleParses) {
  std::string_view bundle = builtin_root_certificates();
  size_t declared = 0;
  for (size_t at = bundle.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
       at = bundle.find("-----BEGIN CERTIFICATE-----", at + 1))
    ++declared;
  // Without a lower bound an empty bundle could pass, with 0 equal to 0.
  EXPECT_GT(declared, 50u);

  BIO* input = BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size()));
  STACK_OF(X509_INFO)* parsed = PEM_X509_INFO_read_bio(input, nullptr, nullptr, nullptr);
  ASSERT_NE(parsed, nullptr);
  size_t certificates = 0;
  // An entry may hold a key or a revocation list instead of a certificate; those are not counted.
  for (int i = 0; i < sk_X509_INFO_num(parsed); ++i)
    if (sk_X509_INFO_value(parsed, i)->x509) ++certificates;
  EXPECT_EQ(certificates, declared);
  sk_X509_INFO_pop_free(parsed, X509_INFO_free);
  BIO_free(input);
}

}  // namespace
}  // namespace corvanta::update
