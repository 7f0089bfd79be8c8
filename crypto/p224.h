// Arithmetic on the NIST P-224 curve, written for the SPAKE2 exchange: field elements in
// eight 28-bit limbs, points in Jacobian coordinates, and a scalar multiplication whose
// control flow and memory access do not depend on the scalar.
//
// Pure computation: no I/O, no threads, no allocation beyond the returned strings.
#ifndef CRYPTO_P224_H_
#define CRYPTO_P224_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace crypto {
namespace p224 {

// A field element modulo p = 2^224 - 2^96 + 1: limb i carries weight 2^(28 i), least
// significant limb first. Limbs are kept loosely reduced (each well inside +/-2^29) and
// may be signed; the value they denote is what counts, not a canonical form.
using FieldElement = std::array<int32_t, 8>;

// Bytes of a scalar: a big-endian 224-bit integer, used as it is (not reduced mod n).
inline constexpr size_t kScalarBytes = 28;

// Bytes of an encoded point: affine x then affine y, each 28 bytes big-endian. The point
// at infinity encodes as 56 zero bytes.
inline constexpr size_t kPointBytes = 56;

// A point in Jacobian coordinates: affine x = x / z^2, y = y / z^3; z = 0 is infinity.
struct Point {
  FieldElement x{};
  FieldElement y{};
  FieldElement z{};

  // Decodes exactly kPointBytes bytes. Returns false, leaving *this unchanged, for a
  // wrong length or a point that is not on the curve (this includes the all-zero
  // encoding of infinity, which no peer needs to send).
  bool SetFromString(std::string_view in);

  // Encodes the point (canonical affine coordinates, or 56 zero bytes for infinity).
  std::string ToString() const;

  // The point at infinity.
  static Point Infinity();
};

// The standard base point G.
const Point& Generator();

// out = scalar * in; |scalar| points to kScalarBytes bytes. |out| may alias |in|.
void ScalarMult(const Point& in, const uint8_t* scalar, Point* out);

// out = scalar * G.
void ScalarBaseMult(const uint8_t* scalar, Point* out);

// out = a + b for any inputs, including infinity, a == b and a == -b. |out| may alias.
void Add(const Point& a, const Point& b, Point* out);

// out = 2 * a. |out| may alias |a|.
void Double(const Point& a, Point* out);

// out = -a. |out| may alias |a|.
void Negate(const Point& a, Point* out);

// The field operations behind the point arithmetic, exposed so that tests can drive them
// with limbs at the edges of their documented bounds.
namespace internal {
// Loosely reduced inputs (limbs in (-2^19, 2^28 + 2^19)); Mul and Square also accept an
// unreduced sum or difference of two such elements. Results are loosely reduced.
void FeMulForTesting(FieldElement* out, const FieldElement& a, const FieldElement& b);
void FeSquareForTesting(FieldElement* out, const FieldElement& a);
void FeAddForTesting(FieldElement* out, const FieldElement& a, const FieldElement& b);
void FeSubForTesting(FieldElement* out, const FieldElement& a, const FieldElement& b);
void FeScaleForTesting(FieldElement* out, const FieldElement& a, int64_t k);  // 0 <= k <= 8
void FeInvertForTesting(FieldElement* out, const FieldElement& a);
// The canonical value as 28 big-endian bytes.
void FeToBytesForTesting(uint8_t out[28], const FieldElement& in);
}  // namespace internal

}  // namespace p224
}  // namespace crypto

#endif  // CRYPTO_P224_H_
