// RC4 from libcrypto. OpenSSL 3 keeps the cipher in its legacy provider,
// which is loaded into a library context of the platform's own; the
// process's default context is left as it is.
//
// RC4 serves only the stream payload format that peers share: it is
// obfuscation, not protection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {

class Rc4 {
 public:
  // One continuous key stream from the key bytes. Valid() is false when the
  // cipher is not available (the legacy provider could not be loaded).
  explicit Rc4(std::span<const std::uint8_t> key);
  ~Rc4();
  Rc4(const Rc4&) = delete;
  Rc4& operator=(const Rc4&) = delete;

  bool Valid() const noexcept { return context_ != nullptr; }
  // Transforms the bytes in place with the next part of the key stream.
  bool Apply(std::span<std::uint8_t> bytes) noexcept;

  // Whether this process can make RC4 at all (the provider loads once).
  static bool Available() noexcept;

 private:
  struct Context;
  Context* context_ = nullptr;
};

}  // namespace platform
