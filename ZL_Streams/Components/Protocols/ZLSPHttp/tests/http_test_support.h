// What the HTTP protocol's tests share: a protocol made in process over a
// recording site, in a fresh registry with the stream library (and the
// core's message model) registered, and small readers of commands.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include <string>
#include <string_view>
#include <vector>

#include "CZLSProtocolHttp.h"
#include "HttpCommandTable.h"
#include "kit_registry.h"
#include "platform/bstr.h"
#include "platform/conversions.h"
#include "platform/object.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "recording_site.h"
#include "registry_support.h"

namespace http_test {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using protocol_test::Bytes;
using protocol_test::RecordingSite;

// Limit for waits on the recording site. The reader tests hand it to WaitForCount and stop at the
// first wait that fails, so a message that never arrives gives a short result instead of a hang.
inline constexpr std::chrono::milliseconds kBound{10000};

inline Bytes Of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An empty input still makes an array, one with zero elements. The array is handed over in the
// returned variant and is not destroyed here.
inline Variant ByteArray(const Bytes& bytes) {
  Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  if (array && SUCCEEDED(SafeArrayAccessData(array, &data))) {
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
  }
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

// The result code is dropped, so callers judge by the type: a parameter the command does not have
// reads as VT_EMPTY.
inline Variant Param(IZLSProtocolCommand* command, const OLECHAR* name) {
  Variant value;
  command->get_Params(Variant(name), value.Out());
  return value;
}

// Numbers are converted too, so a port of 4567 reads as "4567". "(none)" marks a failed conversion
// or a null string, which keeps both apart from an empty text.
inline std::u16string TextParam(IZLSProtocolCommand* command, const OLECHAR* name) {
  Variant value = Param(command, name);
  Variant text;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)) || !text.bstrVal) return u"(none)";
  return std::u16string(text.bstrVal, SysStringLen(text.bstrVal));
}

// Content of another type and an array without elements both give an empty result; check the
// variant's type where that difference matters.
inline Bytes BytesParam(IZLSProtocolCommand* command, const OLECHAR* name) {
  Variant value = Param(command, name);
  if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray) return {};
  return protocol_test::ToBytes(value);
}

inline std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

class HttpProtocol : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    protocol_ = NewProtocol();
    ASSERT_TRUE(protocol_);
    site_ = protocol_test::MakeRecordingSite();
    ASSERT_TRUE(site_);
  }
  void TearDown() override {
    // This covers protocols a test made itself through NewProtocol, not just protocol_. Each is
    // closed and detached while site_ still holds the site.
    for (auto& protocol : protocols_) {
      protocol->Close();
      protocol->SetProtocolSite(nullptr);
    }
    protocols_.clear();
    protocol_.Reset();
    site_.Reset();
    KitRegistry::TearDown();
  }

  ComPtr<IZLSProtocolHttp> NewProtocol() {
    platform::ComObject<CZLSProtocolHttp>* created = nullptr;
    // EXPECT is used because ASSERT can only return from a void function; callers get a null
    // pointer on failure, and nothing null enters protocols_.
    EXPECT_EQ(platform::ComObject<CZLSProtocolHttp>::CreateInstance(&created), S_OK);
    if (!created) return {};
    ComPtr<IZLSProtocolHttp> protocol(static_cast<IZLSProtocolHttp*>(created));
    protocols_.push_back(protocol);
    return protocol;
  }
  // The site attached and the processing thread running.
  void Attach() {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(protocol_->SetProtocolSite(site_.Get()), S_OK);
    ASSERT_EQ(protocol_->Open(), S_OK);
  }
  // One arrival of bytes from `address`.
  void Feed(std::string_view bytes, const char16_t* address = u"10.1.2.3:4567") {
    ASSERT_EQ(protocol_->ProcessData(ByteArray(Of(bytes)), const_cast<LPWSTR>(address)), S_OK);
  }
  // Everything sent since the last call, joined.
  std::string Sent() {
    std::string all;
    const auto items = site_->sent.Items();
    // Starts where the last call stopped: with seen_ at 1 and three items, items 1 and 2 are
    // joined and seen_ becomes 3. It does not wait for items still to come.
    for (std::size_t i = seen_; i < items.size(); ++i) all += Text(items[i]);
    seen_ = items.size();
    return all;
  }

  ComPtr<IZLSProtocolHttp> protocol_;
  ComPtr<platform::ComObject<RecordingSite>> site_;
  std::vector<ComPtr<IZLSProtocolHttp>> protocols_;
  std::size_t seen_ = 0;
};

}  // namespace http_test
