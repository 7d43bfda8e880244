// The kit's shared state: how many objects of each kind the module has made
// and keeps alive, the failures a test has scripted, and the protocol's log;
// read and set through KitProbe.
#pragma once

#include <atomic>
#include <span>
#include <string>

#include "ZLSTestKit.h"
#include "platform/object.h"

namespace kit {

enum Kind : LONG {
  kTransportA = 0,
  kTransportB = 1,
  kTransportC = 2,
  kProtocol = 3,
  kPageA = 4,
  kPageB = 5,
  kKinds = 6
};

bool SaveFails(Kind kind) noexcept;
bool OpenFails() noexcept;
void Log(std::u16string_view entry) noexcept;
void PageLog(std::u16string_view entry) noexcept;
bool PageApplyFails() noexcept;
bool MissingPageNamed() noexcept;
bool AddProtocolFails() noexcept;
// True (and one failure fewer) while stream loads are scripted to fail.
bool TakeStreamLoadFailure() noexcept;
// A copy of FakeProtocol2's scripted type name; E_NOTIMPL when none is set.
HRESULT Protocol2TypeName(BSTR* name) noexcept;

// A member of every counted object: counts its creation and its life.
class Counted {
 public:
  explicit Counted(Kind kind) noexcept;
  ~Counted();
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  const Kind kind_;
};

}  // namespace kit

class KitProbe : public platform::ComObjectRoot<KitProbe>, public IZLSKitProbe {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IZLSKitProbe>()};
    return map;
  }

  HRESULT Counts(LONG lKind, LONG* plCreated, LONG* plLive) override;
  HRESULT FailSaves(LONG lKind, VARIANT_BOOL vbFail) override;
  HRESULT FailOpen(VARIANT_BOOL vbFail) override;
  HRESULT ProtocolLog(BSTR* pbstrLog) override;
  HRESULT Reset() override;
  HRESULT PageLog(BSTR* pbstrLog) override;
  HRESULT FailPageApply(VARIANT_BOOL vbFail) override;
  HRESULT NameMissingPage(VARIANT_BOOL vbName) override;
  HRESULT SetProtocol2TypeName(BSTR bstrName) override;
  HRESULT FailAddProtocol(VARIANT_BOOL vbFail) override;
  HRESULT FailStreamLoads(LONG lCount) override;
};
