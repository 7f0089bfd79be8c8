/*
 * Wraps an OpenSSL key that is generated, parsed from PKCS #8, adopted or duplicated, and writes
 * it back out as DER. Parsed and adopted keys pass through CreateFromKey, which checks the type,
 * while generated and duplicated ones go straight to the private constructor. Both exports share
 * EncodeDer, which replaces the caller's string only once encoding has succeeded.
 */
#include "crypto/rsa_private_key.h"

#include <openssl/crypto.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace crypto {

namespace {

// Runs an i2d_* encoder twice: once for the length, once into the string.
template <typename T, typename Encode>
bool EncodeDer(T* object, Encode encode, std::string* der) {
  der->clear();
  int length = encode(object, nullptr);
  if (length <= 0) return false;
  std::string out(static_cast<size_t>(length), '\0');
  // The encoder advances the pointer it is given, so it gets a separate variable and out keeps its
  // start.
  unsigned char* p = reinterpret_cast<unsigned char*>(out.data());
  if (encode(object, &p) != length) {
    // The buffer may hold part of a private key, so it is wiped before being freed.
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  der->swap(out);
  return true;
}

}  // namespace

RSAPrivateKey::RSAPrivateKey(ScopedEVP_PKEY key) : key_(std::move(key)) {}

RSAPrivateKey::~RSAPrivateKey() = default;

std::unique_ptr<RSAPrivateKey> RSAPrivateKey::Create(int num_bits) {
  // Also turns away zero and negative sizes before the cast to unsigned: 512 and -1 both give
  // null.
  if (num_bits < 1024) return nullptr;
  ScopedEVP_PKEY key(EVP_RSA_gen(static_cast<unsigned int>(num_bits)));
  if (!key) {
    ClearOpenSSLErrors();
    return nullptr;
  }
  return std::unique_ptr<RSAPrivateKey>(new RSAPrivateKey(std::move(key)));
}

std::unique_ptr<RSAPrivateKey> RSAPrivateKey::CreateFromPrivateKeyInfo(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  ScopedPKCS8_PRIV_KEY_INFO info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  // The parser moves p past what it consumed, so p short of end means trailing bytes.
  if (!info || p != end) {
    ClearOpenSSLErrors();
    return nullptr;
  }
  ScopedEVP_PKEY key(EVP_PKCS82PKEY(info.get()));
  if (!key) {
    ClearOpenSSLErrors();
    return nullptr;
  }
  return CreateFromKey(std::move(key));
}

std::unique_ptr<RSAPrivateKey> RSAPrivateKey::CreateFromKey(ScopedEVP_PKEY key) {
  // Keys restricted to RSA-PSS have a different base id and are refused too. A refused key is
  // freed here, since ownership has already passed in.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
  return std::unique_ptr<RSAPrivateKey>(new RSAPrivateKey(std::move(key)));
}

std::unique_ptr<RSAPrivateKey> RSAPrivateKey::Copy() const {
  // Duplicates the key itself instead of taking another reference, so the two objects share no key
  // state.
  ScopedEVP_PKEY copy(EVP_PKEY_dup(key_.get()));
  if (!copy) {
    ClearOpenSSLErrors();
    return nullptr;
  }
  return std::unique_ptr<RSAPrivateKey>(new RSAPrivateKey(std::move(copy)));
}

bool RSAPrivateKey::ExportPrivateKey(std::string* der) const {
  ScopedPKCS8_PRIV_KEY_INFO info(EVP_PKEY2PKCS8(key_.get()));
  if (!info) {
    // EncodeDer is not reached on this path, so the output has to be emptied here.
    der->clear();
    ClearOpenSSLErrors();
    return false;
  }
  return EncodeDer(info.get(), i2d_PKCS8_PRIV_KEY_INFO, der);
}

bool RSAPrivateKey::ExportPublicKey(std::string* der) const {
  return EncodeDer(key_.get(), i2d_PUBKEY, der);
}

int RSAPrivateKey::bits() const { return EVP_PKEY_get_bits(key_.get()); }

}  // namespace crypto
