/*
 * Empties the calling thread's OpenSSL error queue through one call.
 */
#include "crypto/openssl_util.h"

#include <openssl/err.h>

namespace crypto {

void ClearOpenSSLErrors() { ERR_clear_error(); }

}  // namespace crypto
