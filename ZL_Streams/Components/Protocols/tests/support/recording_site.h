// A protocol site for the protocols' tests: it keeps what a protocol sends
// (as bytes) and delivers (with the command id), can refuse a send, and can
// stand for a stream whose named properties a protocol reads.
#pragma once

#include <atomic>
#include <functional>
#include <span>
#include <vector>

#include "VariantBytes.h"
#include "Zls.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/variant.h"
#include "waitable_record.h"

namespace protocol_test {

using Bytes = std::vector<BYTE>;

// A value as the bytes a stream would put on the wire (no Unicode).
inline Bytes ToBytes(const VARIANT& value) {
  platform::Variant copy(value);
  BYTE* bytes = nullptr;
  ULONG count = 0;
  VariantToBytes(&copy, &bytes, &count, FALSE, 0xFFFFFFFF);
  Bytes result(bytes, bytes + count);
  CoTaskMemFree(bytes);
  return result;
}

class RecordingSite : public platform::ComObjectRoot<RecordingSite>, public IZLSProtocolSite {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLSProtocolSite>(),
        Call<&RecordingSite::QueryStream>(IID_IZLStream),
    };
    return map;
  }

  HRESULT OnReceiveCommand(LONG lCmdID, IZLSProtocolCommand* command) override {
    if (onReceive) onReceive();
    received.Add({lCmdID, platform::ComPtr<IZLSProtocolCommand>(command)});
    return S_OK;
  }
  HRESULT OnSendCommand(VARIANT varData) override {
    if (failWith != S_OK) return failWith;
    if (calls_++ == refuseCall) return E_ACCESSDENIED;
    sent.Add(ToBytes(varData));
    if (onSend) onSend();
    return S_OK;
  }
  HRESULT _ExecuteNamed(BSTR, VARIANT) override { return S_OK; }

  // The stream whose named properties a protocol reads; none for a site
  // that is not a stream.
  HRESULT QueryStream(REFIID iid, void** out) {
    if (!stream) return E_NOINTERFACE;
    return stream->QueryInterface(iid, out);
  }

  struct Received {
    LONG id;
    platform::ComPtr<IZLSProtocolCommand> command;
  };
  platform::test::WaitableRecord<Received> received;
  platform::test::WaitableRecord<Bytes> sent;
  HRESULT failWith = S_OK;
  std::function<void()> onReceive;  // runs first in OnReceiveCommand
  std::function<void()> onSend;     // runs after a send was kept
  int refuseCall = -1;              // the call (counted from 0) answered E_ACCESSDENIED
  platform::ComPtr<IZLStream> stream;

 private:
  std::atomic<int> calls_{0};
};

inline platform::ComPtr<platform::ComObject<RecordingSite>> MakeRecordingSite() {
  platform::ComObject<RecordingSite>* site = nullptr;
  if (FAILED(platform::ComObject<RecordingSite>::CreateInstance(&site))) return {};
  return platform::ComPtr<platform::ComObject<RecordingSite>>(site);
}

}  // namespace protocol_test
