#include "crypto/CryptoLibrary.h"

#include <openssl/crypto.h>

namespace platform::crypto {

void ReadyLibrary() noexcept {
  // Whichever initialisation comes first decides whether the clean-up at exit
  // is registered; a failure here leaves the library to initialise itself
  // on first use, as it would without this call.
  static const bool ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)ready;
}

}  // namespace platform::crypto
