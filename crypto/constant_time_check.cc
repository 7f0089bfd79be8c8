// Shows that secret data steers no branch and no memory address in the SPAKE2 arithmetic.
// Run under valgrind memcheck: the secrets are marked undefined, so any conditional jump or
// address computed from them is reported as a use of uninitialised data, and valgrind's
// --error-exitcode turns that into a failure. Results are marked defined again only where
// they become public (the compared value of a hash check, the bytes we check for
// correctness).
//
// "--leaky" runs a deliberately early-exit comparison on secret data instead, to prove the
// harness catches such code; that run is expected to fail.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/rand_util.h"
#include "crypto/p224.h"
#include "crypto/secure_util.h"

namespace {

using crypto::p224::kScalarBytes;
using crypto::p224::Point;

void MarkSecret(void* p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void MarkPublic(void* p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

// scalar * P with a secret scalar, encoded while still secret.
void CheckScalarMult() {
  uint8_t k[kScalarBytes];
  base::RandBytes(k, sizeof(k));
  Point p;
  crypto::p224::ScalarBaseMult(k, &p);
  const std::string p_bytes = p.ToString();

  uint8_t scalar[kScalarBytes];
  base::RandBytes(scalar, sizeof(scalar));
  uint8_t secret[kScalarBytes];
  memcpy(secret, scalar, sizeof(secret));
  MarkSecret(secret, sizeof(secret));

  Point product;
  crypto::p224::ScalarMult(p, secret, &product);
  std::string encoded = product.ToString();
  MarkPublic(encoded.data(), encoded.size());

  // The same computation on public data must agree, or the run proved nothing.
  Point reference;
  crypto::p224::ScalarMult(p, scalar, &reference);
  Expect(encoded == reference.ToString(), "secret and public ScalarMult agree");

  crypto::p224::ScalarBaseMult(secret, &product);
  encoded = product.ToString();
  MarkPublic(encoded.data(), encoded.size());
  crypto::p224::ScalarBaseMult(scalar, &reference);
  Expect(encoded == reference.ToString(), "secret and public ScalarBaseMult agree");
}

// The masking step of the exchange: X + pw * N and Y - pw * M with secret points.
void CheckAddAndNegate() {
  uint8_t a[kScalarBytes], b[kScalarBytes];
  base::RandBytes(a, sizeof(a));
  base::RandBytes(b, sizeof(b));
  MarkSecret(a, sizeof(a));
  MarkSecret(b, sizeof(b));
  Point pa, pb, sum, doubled;
  crypto::p224::ScalarBaseMult(a, &pa);
  crypto::p224::ScalarBaseMult(b, &pb);
  crypto::p224::Negate(pb, &pb);
  crypto::p224::Add(pa, pb, &sum);
  crypto::p224::Add(pa, pa, &doubled);  // the doubling case, also without a branch
  std::string s = sum.ToString();
  std::string d = doubled.ToString();
  MarkPublic(s.data(), s.size());
  MarkPublic(d.data(), d.size());
  Expect(s.size() == 56 && d.size() == 56, "encodings");
}

void CheckHashComparison() {
  unsigned char expected[32], received[32];
  base::RandBytes(expected, sizeof(expected));
  memcpy(received, expected, sizeof(received));
  received[31] ^= 1;
  MarkSecret(expected, sizeof(expected));
  bool equal = crypto::SecureMemEqual(received, expected, sizeof(expected));
  MarkPublic(&equal, sizeof(equal));  // only the verdict becomes public
  Expect(!equal, "differing hashes compare unequal");
  received[31] ^= 1;
  equal = crypto::SecureMemEqual(received, expected, sizeof(expected));
  MarkPublic(&equal, sizeof(equal));
  Expect(equal, "equal hashes compare equal");
}

bool LeakyEqual(const unsigned char* a, const unsigned char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!RUNNING_ON_VALGRIND) {
    fprintf(stderr, "run this under valgrind --error-exitcode=1\n");
    return 2;
  }
  if (argc > 1 && strcmp(argv[1], "--leaky") == 0) {
    unsigned char secret[32], guess[32] = {};
    base::RandBytes(secret, sizeof(secret));
    MarkSecret(secret, sizeof(secret));
    bool equal = LeakyEqual(guess, secret, sizeof(secret));
    MarkPublic(&equal, sizeof(equal));
    return equal ? 3 : 0;  // valgrind's error exit code is what the test looks for
  }
  CheckScalarMult();
  CheckAddAndNegate();
  CheckHashComparison();
  return failures == 0 ? 0 : 1;
}
