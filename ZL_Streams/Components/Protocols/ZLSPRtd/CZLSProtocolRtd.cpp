/*
 * Implements the COM protocol object that turns method calls and command objects into RTD packets,
 * and received bytes back into command objects. Outgoing calls build a packet, remember it in
 * lastPacket_ and hand it to SendToSite; SendCommand is the generic door that reads named
 * parameters and calls the matching Send method. Incoming chunks go to OnProcessData, then through
 * framer_ to OnPacket, or in text mode straight to a data command. Received text is also written
 * to two named buffers shared through the site. Settings, site and buffers are guarded by
 * ObjectLock, which is released before calls to the site or a buffer.
 */
#include "CZLSProtocolRtd.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "CZLCategoryClasses.h"
#include "MethodDescription.h"
#include "RtdCommandTable.h"
#include "RtdPackets.h"
#include "RtdParsers.h"
#include "RtdTextLayout.h"
#include "VariantBytes.h"
#include "XmlPropMapPages.h"
#include "platform/categories.h"
#include "platform/codepage.h"
#include "platform/conversions.h"
#include "platform/module.h"
#include "platform/olectl.h"

using platform::Bstr;
using platform::ComPtr;
using platform::CriticalSectionLock;
using platform::Variant;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr OLECHAR kDisplayBuffer[] = u"DisplayBuffer";
constexpr OLECHAR kCaptureBuffer[] = u"CaptureBuffer";
// Indexed by BufferIndex, so the order must match kDisplay and kCapture. The same text serves as
// the property name in the stream and as the buffer's type name.
constexpr const OLECHAR* kBufferNames[] = {kDisplayBuffer, kCaptureBuffer};
constexpr UINT kIconId = 201;
// The first byte by which OnPacket tells an ERtd packet from an SRtd one.
constexpr std::uint8_t kSyn = 0x16;

// The row with the null pointer closes the table; new categories go before it.
constexpr ZLCategoryMapEntry kCategories[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_ZLSProtocol},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_SafeForScripting},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_SafeForInitializing},
    {0, nullptr},
};

HRESULT Categories(REFCLSID clsid, bool registering) {
  return CZLCategoryClasses::UpdateRegistry(clsid, kCategories, u"ZLSProtocolRtd", registering);
}

constexpr platform::ClassRegistration kRegistration = {
    .progId = u"ZLSPRtd.ZLSProtocolRtd.1",
    .versionIndependentProgId = PROGID_CZLSProtocolRtd,
    .friendlyName = u"CZLSProtocolRtd Object",
    .threadingModel = THREADING_CZLSProtocolRtd,
    .hook = &Categories};

// The view points into the BSTR and must not outlive it. The length comes from SysStringLen, so
// embedded zero characters are kept, and a null BSTR reads as empty text.
std::u16string_view TextOf(BSTR text) noexcept {
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// Returns a byte array variant, or VT_EMPTY when the array cannot be created. Empty input still
// gives an array with no elements, so callers can take VT_EMPTY as out of memory.
Variant ByteArray(std::span<const std::uint8_t> bytes) {
  Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!array) return value;
  void* data = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
    // An empty span may have a null data pointer, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
  }
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

// kType must name an automation type of the same size as Element, because the array is sized by
// kType and filled with raw bytes counted by Element. Three char16_t values under VT_I2 copy 6
// bytes.
template <class Element, VARTYPE kType>
Variant ElementArray(std::span<const Element> elements) {
  Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(kType, 0, static_cast<ULONG>(elements.size()));
  if (!array) return value;
  void* data = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
    if (!elements.empty()) std::memcpy(data, elements.data(), elements.size() * sizeof(Element));
    SafeArrayUnaccessData(array);
  }
  value.vt = VT_ARRAY | kType;
  value.parray = array;
  return value;
}

// Picks out the variants that carry no value. The by-reference flag is masked off first, so a
// reference to one of these types counts too.
bool CannotConvert(const VARIANT& value) noexcept {
  const VARTYPE type = value.vt & ~VT_BYREF;
  return type == VT_EMPTY || type == VT_NULL || type == VT_ERROR;
}

// The next piece of data, at most one packet's worth. Converted: more may
// follow only for a stream object.
struct Piece {
  // At most kMaxDataBytes, the limit that NextPiece passes to the conversion.
  Bytes bytes;
  bool more = false;
};
// Takes the variant as non-const and is called again on the same one to get the following piece.
// The converted block is task memory owned here, so each path out frees it.
HRESULT NextPiece(VARIANT& data, bool unicode, Piece& piece) noexcept {
  BYTE* bytes = nullptr;
  ULONG count = 0;
  const int converted = VariantToBytes(&data, &bytes, &count, unicode ? TRUE : FALSE,
                                       CZLSProtocolRtd::kMaxDataBytes);
  if (converted == kVariantBytesFailed) {
    CoTaskMemFree(bytes);
    return E_FAIL;
  }
  // Copying into the vector can throw. It is caught here because the function is noexcept and the
  // task memory still has to be freed.
  try {
    piece.bytes.assign(bytes, bytes + count);
  } catch (...) {
    CoTaskMemFree(bytes);
    return E_OUTOFMEMORY;
  }
  CoTaskMemFree(bytes);
  piece.more = converted == kVariantBytesTruncated;
  return S_OK;
}

// A stream object behind a value, when there is one.
ComPtr<IStream> StreamOf(const VARIANT& value) noexcept {
  ComPtr<IStream> stream;
  // Only a plain object pointer is examined. For other variants, or an object without IStream, the
  // returned pointer is null and the caller treats the data as a single value.
  if ((value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && value.punkVal)
    value.punkVal->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf());
  return stream;
}

// The integer lists of SendBlankData.
HRESULT IntegerList(const VARIANT& value, std::vector<std::int32_t>& out) noexcept {
  try {
    // Accepts three shapes: an array of 32-bit integers, a text with separated numbers, or a
    // single value. The first two can give an empty list, the last gives one entry.
    if (value.vt & VT_ARRAY) {
      const VARTYPE element = value.vt & ~(VT_ARRAY | VT_BYREF);
      // Unsigned elements are let through and copied bit for bit, so 4294967295 arrives as -1.
      // Other element types are refused, since the copy below assumes four bytes each.
      if (element != VT_I4 && element != VT_UI4) return E_INVALIDARG;
      // With VT_BYREF the variant holds a pointer to the array pointer, and either may be null. A
      // missing array counts as an empty list, not as an error.
      SAFEARRAY* array = (value.vt & VT_BYREF) ? (value.pparray ? *value.pparray : nullptr)
                                                : value.parray;
      if (!array) return S_OK;
      const ULONGLONG bytes = SafeArrayByteSize(array);
      void* data = nullptr;
      HRESULT hr = SafeArrayAccessData(array, &data);
      if (FAILED(hr)) return hr;
      const auto* values = static_cast<const std::int32_t*>(data);
      // The element count comes from the byte size: 12 bytes give 3 integers.
      out.assign(values, values + bytes / sizeof(std::int32_t));
      SafeArrayUnaccessData(array);
      return S_OK;
    }
    if (value.vt == VT_BSTR) {
      constexpr std::u16string_view kSeparators = u"\t\n\r ,:;.|/\\";
      const std::u16string_view text = TextOf(value.bstrVal);
      std::size_t start = 0;
      // For "10, 20" the comma ends the first piece at 2 and gives 10; the blank at 3 gives an
      // empty piece, which is skipped; the last piece runs from 4 to the end and gives 20. Start
      // then becomes 7, past the size of 6, and the loop stops.
      while (start <= text.size()) {
        std::size_t end = text.find_first_of(kSeparators, start);
        if (end == std::u16string_view::npos) end = text.size();
        if (end > start) {
          std::string piece;
          // Characters outside ASCII become '?', where strtol stops. A piece that does not begin
          // with a number therefore yields 0 instead of an error.
          for (char16_t c : text.substr(start, end - start))
            piece.push_back(c < 0x80 ? static_cast<char>(c) : '?');
          out.push_back(static_cast<std::int32_t>(std::strtol(piece.c_str(), nullptr, 10)));
        }
        start = end + 1;
      }
      return S_OK;
    }
    // Anything else is converted to one integer, so a number passed by itself works as a list of
    // one. VT_EMPTY converts to 0 and so also gives an entry.
    Variant converted;
    HRESULT hr = VariantChangeType(&converted, &value, 0, VT_I4);
    if (FAILED(hr)) return hr;
    out.push_back(converted.lVal);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// Maps byte by byte, so the text has as many characters as there were bytes. The cast to unsigned
// char keeps bytes from 0x80 up from turning negative.
std::u16string AnsiToWide(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (char c : bytes) text.push_back(platform::AnsiByteToWide(static_cast<unsigned char>(c)));
  return text;
}

// Reads of a command's parameters for SendCommand.
class ParamReader {
 public:
  // Keeps a plain pointer without a reference, so the command must outlive the reader. SendCommand
  // uses it within one call.
  explicit ParamReader(IZLSProtocolCommand* command) noexcept : command_(command) {}

  bool Raw(const OLECHAR* name, Variant& value) noexcept {
    Variant key(name);
    return SUCCEEDED(command_->get_Params(key, value.Out()));
  }
  // Accepts whatever VariantChangeType can turn into a 32-bit integer, such as the text "5". An
  // empty value converts to 0, so it passes as a number. On failure out is left as it was.
  bool Integer(const OLECHAR* name, LONG& out) noexcept {
    Variant value;
    if (!Raw(name, value)) return false;
    Variant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_I4))) return false;
    out = converted.lVal;
    return true;
  }
  bool Text(const OLECHAR* name, Bstr& out) noexcept {
    Variant value;
    if (!Raw(name, value)) return false;
    // An empty value is answered directly as an empty text, so a parameter that was named but not
    // filled in does not make the command fail.
    if (value.vt == VT_EMPTY) {
      out = Bstr(u"");
      return true;
    }
    Variant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_BSTR))) return false;
    out = Bstr(TextOf(converted.bstrVal));
    return true;
  }
  bool Boolean(const OLECHAR* name, VARIANT_BOOL& out) noexcept {
    Variant value;
    if (!Raw(name, value)) return false;
    Variant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_BOOL))) return false;
    out = converted.boolVal;
    return true;
  }
  // A response must be a single digit. For 10 or -1 this returns false, and SendCommand then
  // refuses the command, although out has already been written.
  bool Response(LONG& out) noexcept { return Integer(u"Response", out) && out >= 0 && out <= 9; }

 private:
  IZLSProtocolCommand* command_;
};

}  // namespace

// ---- Class data ------------------------------------------------------------------------------

const platform::ClassRegistration& CZLSProtocolRtd::Registration() noexcept {
  return kRegistration;
}

XmlPropMapEntry* CZLSProtocolRtd::GetXmlPropMap(ULONG* count) noexcept {
  // Built once, on the first call, and shared by all instances. The advanced page's row follows
  // the basic one because GetPagesAdvanced shortens the page list from its end. Each dispatch row
  // ties an XML attribute to a property by its dispatch id and type, so a new setting needs a row
  // here to be part of the map.
  static auto map = MakeXmlPropMap(
      zlsprotocol::BaseXmlRows(&IID_IZLSProtocol),
      std::array{
          XmlPageRow(&CLSID_CZLSPPRtdProtocol),
          XmlPageRow(&CLSID_CZLSPPRtdProtocolAdv),
          XmlDispatchRow(u"Rtd/@TextMode", DISPID_ZLSPRTD_TEXTMODE, &IID_IZLSProtocolRtd, VT_BOOL),
          XmlDispatchRow(u"Rtd/@TabLength", DISPID_ZLSPRTD_TABLENGTH, &IID_IZLSProtocolRtd, VT_I4),
          XmlDispatchRow(u"Rtd/@LineLength", DISPID_ZLSPRTD_LINELENGTH, &IID_IZLSProtocolRtd,
                         VT_I4),
          XmlDispatchRow(u"Rtd/@MaxTransLength", DISPID_ZLSPRTD_MAXTRANSLENGTH,
                         &IID_IZLSProtocolRtd, VT_I4),
          XmlDispatchRow(u"Rtd/@SRtdTimeout", DISPID_ZLSPRTD_SRTDTIMEOUT, &IID_IZLSProtocolRtd,
                         VT_I4),
          XmlDispatchRow(u"Rtd/@UseERtdCS", DISPID_ZLSPRTD_USEERTDCS, &IID_IZLSProtocolRtd,
                         VT_BOOL),
      });
  return XmlPropMapOf(map, count);
}

const ZLSCommandInfo* CZLSProtocolRtd::CommandInfo(ULONG* count) noexcept {
  return RtdCommandInfo(count);
}

CZLSProtocolRtd::CZLSProtocolRtd() noexcept = default;

HRESULT CZLSProtocolRtd::FinalConstruct() noexcept {
  try {
    HRESULT hr = Base::FinalConstruct();
    if (FAILED(hr)) return hr;
    CriticalSectionLock lock(ObjectLock());
    // Gives the framer its limit before data arrives. OnProcessData sets it again for each chunk,
    // so later changes of the setting take effect there.
    framer_.SetMaxTransLength(static_cast<std::size_t>(maxTransLength_));
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

void CZLSProtocolRtd::FinalRelease() noexcept {
  // Buffers are told to drop this object as their site while it is still whole; the base part is
  // released last.
  Close();
  DetachBuffers();
  {
    CriticalSectionLock lock(ObjectLock());
    site_ = nullptr;
  }
  Base::FinalRelease();
}

// ---- Texts and pages -------------------------------------------------------------------------

HRESULT CZLSProtocolRtd::get_Description(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = SysAllocString(
      u"Zanovar Standard and Enhanced RTD. Commonly used to interface to display controllers.");
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZLSProtocolRtd::get_TypeName(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = SysAllocString(u"Standard/Enhanced RTD");
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZLSProtocolRtd::get_Configuration(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  std::u16string text;
  // The checksum is mentioned only when it is off. With it off, text mode on, a tab length of 8
  // and a line length of 80, the result is "Check Sum Off, Text Mode, Tab Len=8, Line Len=80".
  if (useERtdCS_ == VARIANT_FALSE) text += u"Check Sum Off, ";
  if (textMode_ != VARIANT_FALSE) {
    const std::string lengths = "Text Mode, Tab Len=" + std::to_string(tabLength_) +
                                ", Line Len=" + std::to_string(lineLength_);
    // The text is plain ASCII, so widening it one char at a time is exact.
    text.append(lengths.begin(), lengths.end());
  } else {
    text += u"Text Mode Off";
  }
  *pVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZLSProtocolRtd::get_Picture(IPicture** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  CriticalSectionLock lock(ObjectLock());
  // The picture is made on the first request and kept. Later calls skip this block, and the
  // QueryInterface at the end gives the caller a reference of its own.
  if (!picture_) {
    HICON icon = LoadIconW(ThisModule(), MAKEINTRESOURCEW(kIconId));
    if (!icon) return E_FAIL;
    PICTDESC description{};
    description.cbSizeofstruct = sizeof description;
    description.picType = PICTYPE_ICON;
    description.icon.hicon = icon;
    HRESULT hr = OleCreatePictureIndirect(&description, DIID_IPictureDisp, TRUE,
                                          picture_.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
  }
  return picture_->QueryInterface(IID_IPicture, reinterpret_cast<void**>(pVal));
}

HRESULT CZLSProtocolRtd::GetPages(CAUUID* pPages) {
  return GetXmlPropMapPages(GetXmlPropMap(nullptr), pPages);
}

// Lowering the count hides the last page without touching the allocated list. With two pages,
// level 0 leaves one and level 1 leaves both.
HRESULT CZLSProtocolRtd::GetPagesAdvanced(tagCAUUID* pPages, LONG lAdvLevel) {
  const HRESULT hr = GetPages(pPages);
  if (FAILED(hr)) return hr;
  // The basic level shows only the RTD settings page.
  if (lAdvLevel <= 0 && pPages->cElems > 0) --pPages->cElems;
  return S_OK;
}

HRESULT CZLSProtocolRtd::DescribeMethods(IZLCAMessage** ppMessage) {
  // Functions are found in the table by name, so a send is described with
  // its command number; a parameter the table does not list names no editor.
  return DescribeDispatchMethods(static_cast<IZLSProtocolRtd2*>(this), RtdCommandMap(), ppMessage,
                                 MethodDescriptionOptions(MethodMapMatch::kByName, true));
}

// ---- Settings --------------------------------------------------------------------------------

#define ZLSPRTD_LONG_SETTING(Name, member)                        \
  HRESULT CZLSProtocolRtd::get_##Name(LONG* pVal) {               \
    if (!pVal) return E_POINTER;                                  \
    CriticalSectionLock lock(ObjectLock());                       \
    *pVal = member;                                               \
    return S_OK;                                                  \
  }                                                               \
  HRESULT CZLSProtocolRtd::put_##Name(LONG newVal) {              \
    CriticalSectionLock lock(ObjectLock());                       \
    member = newVal;                                              \
    return S_OK;                                                  \
  }
// Stores just the two standard values: a caller passing 1 later reads back VARIANT_TRUE, which is
// -1. The stored value can thus be returned as it is.
#define ZLSPRTD_BOOL_SETTING(Name, member)                                 \
  HRESULT CZLSProtocolRtd::get_##Name(VARIANT_BOOL* pVal) {                \
    if (!pVal) return E_POINTER;                                           \
    CriticalSectionLock lock(ObjectLock());                                \
    *pVal = member;                                                        \
    return S_OK;                                                           \
  }                                                                        \
  HRESULT CZLSProtocolRtd::put_##Name(VARIANT_BOOL newVal) {               \
    CriticalSectionLock lock(ObjectLock());                                \
    member = newVal != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;       \
    return S_OK;                                                           \
  }

// The numbers are stored without a range check. The receiving code deals with odd values when it
// uses them: a negative transmission limit is passed on as 0, and a negative timeout becomes
// INFINITE.
ZLSPRTD_LONG_SETTING(MaxTransLength, maxTransLength_)
ZLSPRTD_LONG_SETTING(TabLength, tabLength_)
ZLSPRTD_LONG_SETTING(LineLength, lineLength_)
ZLSPRTD_LONG_SETTING(SRtdTimeout, sRtdTimeout_)
ZLSPRTD_BOOL_SETTING(TextMode, textMode_)
ZLSPRTD_BOOL_SETTING(UseERtdCS, useERtdCS_)

#undef ZLSPRTD_LONG_SETTING
#undef ZLSPRTD_BOOL_SETTING

// ---- Persistence -----------------------------------------------------------------------------

HRESULT CZLSProtocolRtd::Save(ULONG flags, IUnknown* node) {
  // The wrapper receives the ordinary save as a callback and adds the named items around it. The
  // call is qualified with Persist:: because an unqualified Save would come back to this override
  // and recurse.
  return SaveXmlWithNamedItems(node, [&] { return Persist::Save(flags, node); });
}

HRESULT CZLSProtocolRtd::Load(ULONG flags, IUnknown* node) {
  return LoadXmlWithNamedItems(node, [&] { return Persist::Load(flags, node); });
}

HRESULT CZLSProtocolRtd::Save(IStream* stream, BOOL clearDirty) {
  // Stream data has no names to find its parts by, so this method and the stream Load below must
  // keep using matching wrappers.
  return SaveStreamWithNamedItems(stream, [&] { return Persist::Save(stream, clearDirty); });
}

HRESULT CZLSProtocolRtd::Load(IStream* stream) {
  return LoadStreamWithNamedItems(stream, [&] { return Persist::Load(stream); });
}

// ---- Buffers ---------------------------------------------------------------------------------

HRESULT CZLSProtocolRtd::SetProtocolSite(IZLSProtocolSite* pIProtocolSite) {
  // The buffers are attached and detached outside the object lock: a buffer
  // calls its sites (OnBufferChange, which takes the object lock) from the
  // thread that changed it, so holding our lock into the buffer's could
  // deadlock against such a change.
  if (!pIProtocolSite) {
    DetachBuffers();
    {
      CriticalSectionLock lock(ObjectLock());
      site_ = nullptr;
    }
    return Base::SetProtocolSite(nullptr);
  }
  // The base gets the site first. If it refuses, site_ and the buffers stay as they were.
  HRESULT hr = Base::SetProtocolSite(pIProtocolSite);
  if (FAILED(hr)) return hr;
  {
    CriticalSectionLock lock(ObjectLock());
    site_ = pIProtocolSite;
  }
  // A protocol that cannot have a buffer still sends and receives.
  AttachNamedBuffer(pIProtocolSite, kDisplay);
  AttachNamedBuffer(pIProtocolSite, kCapture);
  return S_OK;
}

// Finds the buffer that is stored in the site's stream under the given name, or creates one and
// stores it there, then registers this object as its site. Errors are returned, but
// SetProtocolSite ignores them.
HRESULT CZLSProtocolRtd::AttachNamedBuffer(IZLSProtocolSite* site, BufferIndex index) noexcept {
  ComPtr<IZLStream> stream;
  if (FAILED(site->QueryInterface(IID_IZLStream, stream.ReleaseAndGetVoidAddressOf())) || !stream)
    return E_NOINTERFACE;
  const OLECHAR* name = kBufferNames[index];
  Variant key(name);
  Variant held;
  ComPtr<IZLSBuffer> buffer;
  HRESULT hr = S_OK;
  if (SUCCEEDED(stream->GetNamedProperty(&key, held.Out())) &&
      (held.vt == VT_DISPATCH || held.vt == VT_UNKNOWN) && held.punkVal) {
    // Some other object under the name stays as it is; the protocol works
    // without that buffer.
    hr = held.punkVal->QueryInterface(IID_IZLSBuffer, buffer.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr) || !buffer) return E_NOINTERFACE;
  } else {
    // Nothing usable is stored under the name, so a new buffer is created and published in the
    // stream. If publishing fails, the buffer is let go and buffers_ is unchanged.
    CLSID clsid{};
    hr = CLSIDFromProgID(u"ZLStreams.ZLSBuffer", &clsid);
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLSBuffer,
                          buffer.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<IDispatch> asDispatch;
    hr = buffer->QueryInterface(IID_IDispatch, asDispatch.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    Variant nameKey(name);
    hr = stream->PutNamedProperty(&nameKey, Variant(asDispatch));
    if (FAILED(hr)) return hr;
  }
  // Applied to a found buffer as well as a new one, so the type name matches the property name
  // either way.
  buffer->put_TypeName(Bstr(name).Get());
  ComPtr<IZLSBuffer> previous;
  {
    CriticalSectionLock lock(ObjectLock());
    // The swap is done under the lock, while the calls to the old and new buffer come after it is
    // released.
    previous = std::exchange(buffers_[index], buffer);
  }
  // Removal must come before registration. When the stream returns the buffer that was already
  // attached, previous and buffer are the same object, and the reverse order would end with this
  // object unregistered.
  if (previous) previous->RemoveBufferSite(static_cast<IZLSBufferSite*>(this));
  return buffer->SetBufferSite(static_cast<IZLSBufferSite*>(this));
}

void CZLSProtocolRtd::DetachBuffers() noexcept {
  // Moves both pointers out under the lock and talks to the buffers afterwards. A second call
  // finds empty pointers and does nothing. The references are dropped when the local array goes
  // out of scope.
  std::array<ComPtr<IZLSBuffer>, 2> released;
  {
    CriticalSectionLock lock(ObjectLock());
    released.swap(buffers_);
  }
  for (ComPtr<IZLSBuffer>& buffer : released)
    if (buffer) buffer->RemoveBufferSite(static_cast<IZLSBufferSite*>(this));
}

// Returns a counted pointer, so the buffer stays alive for the caller even if DetachBuffers
// empties the slot meanwhile.
ComPtr<IZLSBuffer> CZLSProtocolRtd::Buffer(BufferIndex index) noexcept {
  CriticalSectionLock lock(ObjectLock());
  return buffers_[index];
}

HRESULT CZLSProtocolRtd::OnBufferChange(IDispatch* pDispBuf, VARIANT_BOOL vbUpdate, LONG lOffset,
                                        LONG lLength, VARIANT varData) {
  {
    // An early way out that saves building a command when there is no site to receive it.
    CriticalSectionLock lock(ObjectLock());
    if (!site_) return S_OK;
  }
  ComPtr<IZLSProtocolCommand> command;
  HRESULT hr = CreateCommand(ZLPC_CMN_BUFFERCHANGE, command.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  command->put_Params(Variant(u"Buffer"), Variant(ComPtr<IDispatch>(pDispBuf)));
  command->put_Params(Variant(u"Update"), Variant(static_cast<SHORT>(vbUpdate)));
  command->put_Params(Variant(u"Offset"), Variant(lOffset));
  command->put_Params(Variant(u"Length"), Variant(lLength));
  command->put_Params(Variant(u"Data"), Variant(varData));
  IZLSProtocolSite* site = nullptr;
  {
    // The site is read again because it may have been cleared while the command was being filled.
    // The call itself is made without the lock, so the site may call back into this object.
    CriticalSectionLock lock(ObjectLock());
    site = site_;
  }
  if (!site) return S_OK;
  return site->OnReceiveCommand(ZLPC_CMN_BUFFERCHANGE, command.Get());
}

// ---- Sending ---------------------------------------------------------------------------------

void CZLSProtocolRtd::RememberPacket(const Bytes& packet) noexcept {
  CriticalSectionLock lock(ObjectLock());
  // If the copy runs out of memory, the record is emptied so that an older packet is not taken for
  // this one. The send itself goes on.
  try {
    lastPacket_ = packet;
  } catch (...) {
    lastPacket_.clear();
  }
}

// The common end of the Send methods that make one packet. A build error is returned before
// anything is remembered or sent; otherwise the packet is recorded first, so lastPacket_ holds it
// even when sending fails.
HRESULT CZLSProtocolRtd::SendBuilt(HRESULT built, Bytes& packet,
                                   IZLSProtocolCommand** response) noexcept {
  if (FAILED(built)) return built;
  RememberPacket(packet);
  Variant value = ByteArray(packet);
  if (value.vt == VT_EMPTY) return E_OUTOFMEMORY;
  return SendToSite(value, response);
}

// The macro declares the local packet that the call argument fills, and it expects a variable
// named ppICmdResp in the enclosing method. It returns on every path, so nothing after it would
// run. Exceptions from the builders are turned into HRESULTs here because they must not cross the
// COM boundary.
#define ZLSPRTD_BUILD(call)                    \
  try {                                        \
    Bytes packet;                              \
    const HRESULT built = (call);              \
    return SendBuilt(built, packet, ppICmdResp); \
  } catch (const std::bad_alloc&) {            \
    return E_OUTOFMEMORY;                      \
  } catch (...) {                              \
    return E_FAIL;                             \
  }

HRESULT CZLSProtocolRtd::SendBlankSign(LONG lResponse, LONG lSign,
                                       IZLSProtocolCommand** ppICmdResp) {
  ZLSPRTD_BUILD(BuildBlankSign(lResponse, lSign, packet))
}

HRESULT CZLSProtocolRtd::SendSignDimming(LONG lResponse, LONG lSign, LONG lDimming,
                                         IZLSProtocolCommand** ppICmdResp) {
  ZLSPRTD_BUILD(BuildSignDimming(lResponse, lSign, lDimming, packet))
}

// Null strings are passed to the builder as empty views. This method does not judge the values; a
// refusal by BuildStartSequence comes back as the result.
HRESULT CZLSProtocolRtd::SendStartSeq(LONG lResponse, LONG lSign, LONG lDsplyMode,
                                      LONG lNumTimes, BSTR szDrive, BSTR szLibrary,
                                      BSTR szSequence, IZLSProtocolCommand** ppICmdResp) {
  ZLSPRTD_BUILD(BuildStartSequence(lResponse, lSign, lDsplyMode, lNumTimes, TextOf(szDrive),
                                   TextOf(szLibrary), TextOf(szSequence), packet))
}

HRESULT CZLSProtocolRtd::SendSelectFrame(LONG lResponse, LONG lSign, LONG lFrame,
                                         IZLSProtocolCommand** ppICmdResp) {
  ZLSPRTD_BUILD(BuildSelectFrame(lResponse, lSign, lFrame, packet))
}

HRESULT CZLSProtocolRtd::SendCaptureRTD(LONG lResponse, LONG lSign, BSTR szSrcDrive,
                                        BSTR szSrcLib, BSTR szSrcSeq, LONG lSrcFrame,
                                        BSTR szDestDrive, BSTR szDestLib, BSTR szDestSeq,
                                        LONG lDestFrame, LONG lDelExisting,
                                        IZLSProtocolCommand** ppICmdResp) {
  ZLSPRTD_BUILD(BuildCaptureRtd(lResponse, lSign, TextOf(szSrcDrive), TextOf(szSrcLib),
                                TextOf(szSrcSeq), lSrcFrame, TextOf(szDestDrive),
                                TextOf(szDestLib), TextOf(szDestSeq), lDestFrame, lDelExisting,
                                packet))
}

HRESULT CZLSProtocolRtd::SendStartSchedule(LONG lResponse, LONG lSign, BSTR szDrive,
                                           BSTR szLibrary, BSTR szSchedule,
                                           IZLSProtocolCommand** ppICmdResp) {
  ZLSPRTD_BUILD(BuildStartSchedule(lResponse, lSign, TextOf(szDrive), TextOf(szLibrary),
                                   TextOf(szSchedule), packet))
}

HRESULT CZLSProtocolRtd::SendEndSchedule(LONG lResponse, LONG lSign,
                                         IZLSProtocolCommand** ppICmdResp) {
  ZLSPRTD_BUILD(BuildEndSchedule(lResponse, lSign, packet))
}

// Both lists are parsed before the packet is begun, so an unreadable offset or length sends
// nothing. Their sizes are not compared here; both go to BuildBlankData as they are.
HRESULT CZLSProtocolRtd::SendBlankData(LONG lResponse, LONG lBufDest, LONG lUpdateMode,
                                       VARIANT varOffsets, VARIANT varLengths,
                                       IZLSProtocolCommand** ppICmdResp) {
  std::vector<std::int32_t> offsets;
  std::vector<std::int32_t> lengths;
  HRESULT hr = IntegerList(varOffsets, offsets);
  if (FAILED(hr)) return hr;
  hr = IntegerList(varLengths, lengths);
  if (FAILED(hr)) return hr;
  ZLSPRTD_BUILD(BuildBlankData(lResponse, lBufDest, lUpdateMode, offsets, lengths, packet))
}

HRESULT CZLSProtocolRtd::SendOpenWindow(LONG lResponse, LONG lSign, LONG lWindow,
                                        BSTR bstrCommand, LONG lRow, LONG lColumn,
                                        IZLSProtocolCommand** ppICmdResp) {
  const std::u16string_view command = TextOf(bstrCommand);
  // Only the first character counts, and its case matters: "Close" gives C, "Move" gives M, while
  // "close", an empty text or anything else gives O.
  char16_t windowCommand = u'O';
  if (!command.empty() && (command[0] == u'C' || command[0] == u'M')) windowCommand = command[0];
  ZLSPRTD_BUILD(BuildOpenWindow(lResponse, lSign, lWindow, windowCommand, lRow, lColumn, packet))
}

HRESULT CZLSProtocolRtd::SendRequestData(LONG lResponse, BSTR szInterface, BSTR szFormat,
                                         LONG lRTDOffset, BSTR szParams, VARIANT_BOOL bAppend,
                                         LONG lSign, LONG lDsplyMode, LONG lNumTimes,
                                         BSTR szDrive, BSTR szLibrary, BSTR szSequence,
                                         LONG lFrame, IZLSProtocolCommand** ppICmdResp) {
  RtdPlayback playback{lSign,           lDsplyMode,         lNumTimes, TextOf(szDrive),
                       TextOf(szLibrary), TextOf(szSequence), lFrame};
  // The playback part is included only with a sign of 0 or more and three non-null strings. The
  // test is on the pointers, not on the lengths. Otherwise null is passed, and mode, times and
  // frame are not used.
  const bool played = lSign >= 0 && szDrive && szLibrary && szSequence;
  ZLSPRTD_BUILD(BuildRequestData(lResponse, played ? &playback : nullptr, lRTDOffset,
                                 TextOf(szInterface), TextOf(szFormat), bAppend != VARIANT_FALSE,
                                 TextOf(szParams), packet))
}

HRESULT CZLSProtocolRtd::SendRequestInterfaceCfg(LONG lResponse, BSTR szInterface,
                                                 IZLSProtocolCommand** ppICmdResp) {
  ZLSPRTD_BUILD(BuildRequestInterfaceConfig(lResponse, TextOf(szInterface), packet))
}

HRESULT CZLSProtocolRtd::SendInterfaceCfg(LONG lResponse, BSTR szInterface, BSTR szData,
                                          IZLSProtocolCommand** ppICmdResp) {
  ZLSPRTD_BUILD(BuildInterfaceConfig(lResponse, TextOf(szInterface), TextOf(szData), packet))
}

HRESULT CZLSProtocolRtd::SendInterfaceSel(LONG lResponse, BSTR szInterface, BSTR szSelName,
                                          BSTR szData, IZLSProtocolCommand** ppICmdResp) {
  ZLSPRTD_BUILD(BuildInterfaceSelection(lResponse, TextOf(szInterface), TextOf(szSelName),
                                        TextOf(szData), packet))
}

HRESULT CZLSProtocolRtd::SendResponse(LONG lResponse, LONG lCode) {
  // A response never waits for an answer of its own.
  IZLSProtocolCommand** ppICmdResp = nullptr;
  ZLSPRTD_BUILD(BuildResponse(lResponse, lCode, packet))
}

HRESULT CZLSProtocolRtd::SendPacket(LONG lCmd, LONG lResponse, VARIANT varParams,
                                    VARIANT varData, IZLSProtocolCommand** ppICmdResp) {
  Piece params;
  Piece data;
  // NextPiece needs a variant it may modify, so it works on copies of the arguments.
  Variant paramsCopy(varParams);
  Variant dataCopy(varData);
  // A parameter without a value leaves its part of the packet empty instead of failing the call.
  // One piece is taken from each, so either part holds at most kMaxDataBytes.
  if (!CannotConvert(varParams) && FAILED(NextPiece(paramsCopy, false, params))) return E_FAIL;
  if (!CannotConvert(varData) && FAILED(NextPiece(dataCopy, false, data))) return E_FAIL;
  ZLSPRTD_BUILD(BuildGenericPacket(lCmd, lResponse, params.bytes, data.bytes, packet))
}

#undef ZLSPRTD_BUILD

// This method and the next two differ just in the command id. SendData uses that id to choose the
// conversion and the way the offset advances.
HRESULT CZLSProtocolRtd::SendERtd(LONG lResponse, VARIANT varData, LONG lBufDest,
                                  LONG lUpdateMode, LONG lOffset,
                                  IZLSProtocolCommand** ppICmdResp) {
  Variant data(varData);
  return SendData(ZLPC_ERTD_DATA, lResponse, data, lBufDest, lUpdateMode, lOffset, ppICmdResp);
}

// With this id the data is converted to two-byte characters, and the offset counts characters, not
// bytes.
HRESULT CZLSProtocolRtd::SendUERtd(LONG lResponse, VARIANT varData, LONG lBufDest,
                                   LONG lUpdateMode, LONG lOffset,
                                   IZLSProtocolCommand** ppICmdResp) {
  Variant data(varData);
  return SendData(ZLPC_ERTD_UDATA, lResponse, data, lBufDest, lUpdateMode, lOffset, ppICmdResp);
}

HRESULT CZLSProtocolRtd::SendTSD(LONG lResponse, VARIANT varData, LONG lBufDest,
                                 LONG lUpdateMode, LONG lOffset,
                                 IZLSProtocolCommand** ppICmdResp) {
  Variant data(varData);
  return SendData(ZLPC_ERTD_TSD, lResponse, data, lBufDest, lUpdateMode, lOffset, ppICmdResp);
}

// Sends data of any length as a row of packets, each with its own offset. It stops at the first
// error, and packets that have already gone out are not taken back. The reply pointer must hold
// null or a valid command on entry, because whatever it holds is released before the first send.
HRESULT CZLSProtocolRtd::SendData(LONG command, LONG response, VARIANT& data, LONG bufDest,
                                  LONG updateMode, LONG offset,
                                  IZLSProtocolCommand** reply) noexcept {
  if (CannotConvert(data)) return E_FAIL;
  try {
    const bool unicode = command == ZLPC_ERTD_UDATA;
    // A stream object's size is known up front, so a plan whose Offsets
    // would run out is refused before the first piece leaves.
    std::vector<RtdPiece> plan;
    if (ComPtr<IStream> stream = StreamOf(data)) {
      const ULONGLONG remaining = GetStreamRemaining(stream.Get());
      // An exhausted stream is a success that sends nothing, the same outcome as an empty first
      // piece below.
      if (remaining == 0) return S_OK;
      HRESULT hr = PlanRtdPieces(command, offset, static_cast<std::size_t>(remaining), plan);
      if (FAILED(hr)) return hr;
    }
    LONG current = offset;
    for (std::size_t index = 0;; ++index) {
      Piece piece;
      HRESULT hr = NextPiece(data, unicode, piece);
      if (FAILED(hr)) return hr;
      // Ends the loop without a packet. This is also the way out when a stream reports more after
      // a full piece and then turns out to have nothing left.
      if (piece.bytes.empty()) return S_OK;
      // For a stream the planned offset replaces the running one. Without a plan, or past its end,
      // the offset computed at the bottom of the loop is used.
      if (index < plan.size()) current = plan[index].offset;
      Bytes packet;
      hr = BuildDataPacket(command, response, bufDest, updateMode, current, piece.bytes, packet);
      if (FAILED(hr)) return hr;
      // Overwrites the record each time, so after a long transfer lastPacket_ holds the last piece
      // that was built.
      RememberPacket(packet);
      Variant value = ByteArray(packet);
      if (value.vt == VT_EMPTY) return E_OUTOFMEMORY;
      // Every piece waits for its own answer; only the last one's is kept.
      if (reply && *reply) {
        (*reply)->Release();
        *reply = nullptr;
      }
      hr = SendToSite(value, reply);
      // A partly written display is a failure, not a success.
      if (FAILED(hr) || !piece.more) return hr;
      // Two bytes make one character in Unicode data. From offset 10, a piece of 1000 bytes moves
      // the next offset to 1010 normally but to 510 for Unicode.
      const std::size_t advance = unicode ? piece.bytes.size() / 2 : piece.bytes.size();
      current += static_cast<LONG>(advance);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Steps the counter without a lock. 8 is followed by 9 and 9 by 1, so the wrap skips 0. When
// another thread changes the counter first, the failed exchange reloads previous and next is
// worked out again, so two senders do not take the same step.
LONG CZLSProtocolRtd::NextChangeFlag() noexcept {
  LONG previous = changeFlag_.load();
  LONG next = 0;
  do {
    next = previous >= 9 ? 1 : previous + 1;
  } while (!changeFlag_.compare_exchange_weak(previous, next));
  return next;
}

// Sends a whole SRtd message as one series of blocks. The first piece is read before sending
// starts, so unreadable data fails early and empty data returns S_OK with nothing sent.
HRESULT CZLSProtocolRtd::SendSRtd(LONG lChangeFlag, LONG lFrame, LONG lDimming, VARIANT varData,
                                  IZLSProtocolCommand** ppICmdResp) {
  if (CannotConvert(varData)) return E_FAIL;
  try {
    Variant data(varData);
    Piece first;
    HRESULT hr = NextPiece(data, false, first);
    if (FAILED(hr)) return hr;
    if (first.bytes.empty()) return S_OK;
    // A flag from 0 to 9 is used as given. Any other value, for example -1, asks for the next one
    // from the shared counter.
    const LONG changeFlag = lChangeFlag >= 0 && lChangeFlag <= 9 ? lChangeFlag : NextChangeFlag();
    // Dimming outside 0 to 9 falls back to 2; a negative frame becomes 0 in the call below.
    const LONG dimming = lDimming >= 0 && lDimming <= 9 ? lDimming : 2;
    Bytes header;
    hr = BuildSRtdPacket(changeFlag, lFrame < 0 ? 0 : lFrame, dimming, first.bytes, first.more,
                         header);
    if (FAILED(hr)) return hr;
    // Only this first block is remembered, so lastPacket_ does not show the continuation blocks of
    // a longer message.
    RememberPacket(header);

    // Header, later pieces and the closing EOT go out under one hold of the
    // send lock, so no other sender's packet falls inside the frame.
    bool headerSent = false;
    bool more = first.more;
    // A message that fits into the first piece is complete with the header block, so it starts out
    // as ended and the second call of the block source returns S_FALSE.
    bool ended = !first.more;
    // The lambda holds references to locals of this method and keeps its state in them between
    // calls. For data of three pieces it yields the header with the first piece, two continuations
    // and the end block, then S_FALSE to say that no block is left.
    return SendToSite(
        BlockSource([&](Variant& block) -> HRESULT {
          Bytes out;
          if (!headerSent) {
            headerSent = true;
            out = header;
          } else if (ended) {
            return S_FALSE;
          } else if (more) {
            // Read while the send lock is held, one piece at a time.
            Piece piece;
            const HRESULT read = NextPiece(data, false, piece);
            if (FAILED(read)) return read;
            // An empty piece also clears the flag, so the variant is not read again after its data
            // has run out.
            more = piece.more && !piece.bytes.empty();
            // The stream ended exactly at a piece boundary. The end block is sent now in place of
            // an empty continuation.
            if (piece.bytes.empty()) {
              BuildSRtdEnd(out);
              ended = true;
            } else {
              BuildSRtdContinuation(piece.bytes, out);
            }
          } else {
            // The previous continuation carried the last data, so this call closes the message and
            // the next one reports the end.
            BuildSRtdEnd(out);
            ended = true;
          }
          block = ByteArray(out);
          return block.vt == VT_EMPTY ? E_OUTOFMEMORY : S_OK;
        }),
        ppICmdResp);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// ---- Commands --------------------------------------------------------------------------------

HRESULT CZLSProtocolRtd::InitCommand(LONG lCmdID, IZLSProtocolCommand* pIProtocolCmd) {
  if (!pIProtocolCmd) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  try {
    // Old parameters are removed first, so a reused command does not carry values of its former id
    // along.
    HRESULT hr = pIProtocolCmd->ClearParams();
    if (FAILED(hr)) return hr;
    hr = pIProtocolCmd->put_CommandID(lCmdID);
    if (FAILED(hr)) return hr;
    for (const std::u16string& name : RtdCommandParamNames(lCmdID)) {
      // Each parameter is entered by name with an empty value, which shows the caller what the
      // command takes. Unless they are filled in, ParamReader reads such empties as 0 or as empty
      // text.
      hr = pIProtocolCmd->put_Params(Variant(std::u16string_view(name)), Variant());
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// Translates a command object into one of the Send calls by its id. The parameters are read first,
// and a required one that is missing or cannot be converted returns E_FAIL before anything is
// sent. The names used here are the same ones that OnERtdPacket puts on received commands, so both
// sides must be changed together.
HRESULT CZLSProtocolRtd::SendCommand(IZLSProtocolCommand* pIProtocolCmd,
                                     IZLSProtocolCommand** ppICmdResp) {
  if (!pIProtocolCmd) return E_POINTER;
  try {
    LONG id = 0;
    if (FAILED(pIProtocolCmd->get_CommandID(&id))) return E_FAIL;
    ParamReader read(pIProtocolCmd);
    LONG response = 0;
    LONG sign = 0;
    HRESULT hr = E_FAIL;
    const auto readData = [&](const OLECHAR* name, Variant& value) {
      return read.Raw(name, value);
    };
    switch (id) {
      case ZLPC_ERTD_BLANKSIGN:
      case ZLPC_ERTD_ENDSCHD:
        if (!read.Response(response) || !read.Integer(u"Sign", sign)) return E_FAIL;
        hr = id == ZLPC_ERTD_BLANKSIGN ? SendBlankSign(response, sign, ppICmdResp)
                                       : SendEndSchedule(response, sign, ppICmdResp);
        break;
      case ZLPC_ERTD_SIGNDIM: {
        LONG dimming = 0;
        if (!read.Response(response) || !read.Integer(u"Sign", sign) ||
            !read.Integer(u"Dimming", dimming))
          return E_FAIL;
        hr = SendSignDimming(response, sign, dimming, ppICmdResp);
        break;
      }
      // Both ids end in the same call, and the id itself is not passed on. The same holds for the
      // other paired cases below.
      case ZLPC_ERTD_STARTSEQ:
      case ZLPC_ERTD_LSTARTSEQ: {
        LONG mode = 0, times = 0;
        Bstr drive, library, sequence;
        if (!read.Response(response) || !read.Integer(u"Sign", sign) ||
            !read.Integer(u"DsplyMode", mode) || !read.Integer(u"NumTimes", times) ||
            !read.Text(u"Drive", drive) || !read.Text(u"Library", library) ||
            !read.Text(u"Sequence", sequence))
          return E_FAIL;
        hr = SendStartSeq(response, sign, mode, times, drive.Get(), library.Get(), sequence.Get(),
                          ppICmdResp);
        break;
      }
      case ZLPC_ERTD_SELFRM: {
        LONG frame = 0;
        if (!read.Response(response) || !read.Integer(u"Sign", sign) ||
            !read.Integer(u"Frame", frame))
          return E_FAIL;
        hr = SendSelectFrame(response, sign, frame, ppICmdResp);
        break;
      }
      // These three go straight to SendData, which needs the id to tell how to convert the data.
      case ZLPC_ERTD_DATA:
      case ZLPC_ERTD_UDATA:
      case ZLPC_ERTD_TSD: {
        Variant data;
        LONG bufDest = 0, updateMode = 0, offset = 0;
        if (!read.Response(response) || !readData(u"Data", data) ||
            !read.Integer(u"BufDest", bufDest) || !read.Integer(u"UpdateMode", updateMode) ||
            !read.Integer(u"Offset", offset))
          return E_FAIL;
        hr = SendData(id, response, data, bufDest, updateMode, offset, ppICmdResp);
        break;
      }
      case ZLPC_ERTD_CAPRTD:
      case ZLPC_ERTD_LCAPRTD: {
        LONG srcFrame = 0, destFrame = 0, delExisting = 0;
        Bstr srcDrive, srcLib, srcSeq, destDrive, destLib, destSeq;
        if (!read.Response(response) || !read.Integer(u"Sign", sign) ||
            !read.Text(u"SrcDrive", srcDrive) || !read.Text(u"SrcLib", srcLib) ||
            !read.Text(u"SrcSeq", srcSeq) || !read.Integer(u"SrcFrame", srcFrame) ||
            !read.Text(u"DestDrive", destDrive) || !read.Text(u"DestLib", destLib) ||
            !read.Text(u"DestSeq", destSeq) || !read.Integer(u"DestFrame", destFrame) ||
            !read.Integer(u"DelExisting", delExisting))
          return E_FAIL;
        hr = SendCaptureRTD(response, sign, srcDrive.Get(), srcLib.Get(), srcSeq.Get(), srcFrame,
                            destDrive.Get(), destLib.Get(), destSeq.Get(), destFrame, delExisting,
                            ppICmdResp);
        break;
      }
      case ZLPC_ERTD_STARTSCHD:
      case ZLPC_ERTD_LSTARTSCHD: {
        Bstr drive, library, schedule;
        if (!read.Response(response) || !read.Integer(u"Sign", sign) ||
            !read.Text(u"Drive", drive) || !read.Text(u"Library", library) ||
            !read.Text(u"Schedule", schedule))
          return E_FAIL;
        hr = SendStartSchedule(response, sign, drive.Get(), library.Get(), schedule.Get(),
                               ppICmdResp);
        break;
      }
      case ZLPC_ERTD_BLANKRTD: {
        LONG bufDest = 0, updateMode = 0;
        Variant offsets, lengths;
        if (!read.Response(response) || !read.Integer(u"BufDest", bufDest) ||
            !read.Integer(u"UpdateMode", updateMode) || !readData(u"Offsets", offsets) ||
            !readData(u"Lengths", lengths))
          return E_FAIL;
        // The lists are passed on as raw variants; SendBlankData accepts arrays, text or single
        // numbers for them.
        hr = SendBlankData(response, bufDest, updateMode, offsets, lengths, ppICmdResp);
        break;
      }
      case ZLPC_ERTD_OPENWINDOW: {
        LONG window = 0, row = 0, column = 0;
        Bstr command;
        if (!read.Response(response) || !read.Integer(u"Sign", sign) ||
            !read.Integer(u"Window", window) || !read.Text(u"WindowCommand", command))
          return E_FAIL;
        // Row and Column are optional.
        if (!read.Integer(u"Row", row)) row = 0;
        if (!read.Integer(u"Column", column)) column = 0;
        hr = SendOpenWindow(response, sign, window, command.Get(), row, column, ppICmdResp);
        break;
      }
      // The SRtd message has no Response parameter, so none is asked for here.
      case 100: {
        LONG changeFlag = 0, frame = 0, dimming = 0;
        Variant data;
        if (!read.Integer(u"ChangeFlag", changeFlag) || !read.Integer(u"Frame", frame) ||
            !read.Integer(u"Dimming", dimming) || !readData(u"Data", data))
          return E_FAIL;
        hr = SendSRtd(changeFlag, frame, dimming, data, ppICmdResp);
        break;
      }
      // All thirteen parameters are required here, even those for playback. A negative Sign is the
      // way to ask for the data without the playback part.
      case 801: {
        Bstr interfaceName, format, params, drive, library, sequence;
        LONG rtdOffset = 0, mode = 0, times = 0, frame = 0;
        VARIANT_BOOL append = VARIANT_FALSE;
        if (!read.Response(response) || !read.Text(u"Interface", interfaceName) ||
            !read.Text(u"Format", format) || !read.Integer(u"RTDOffset", rtdOffset) ||
            !read.Text(u"Params", params) || !read.Boolean(u"Append", append) ||
            !read.Integer(u"Sign", sign) || !read.Integer(u"DsplyMode", mode) ||
            !read.Integer(u"NumTimes", times) || !read.Text(u"Drive", drive) ||
            !read.Text(u"Library", library) || !read.Text(u"Sequence", sequence) ||
            !read.Integer(u"Frame", frame))
          return E_FAIL;
        hr = SendRequestData(response, interfaceName.Get(), format.Get(), rtdOffset, params.Get(),
                             append, sign, mode, times, drive.Get(), library.Get(),
                             sequence.Get(), frame, ppICmdResp);
        break;
      }
      case 802: {
        Bstr interfaceName;
        if (!read.Response(response) || !read.Text(u"Interface", interfaceName)) return E_FAIL;
        hr = SendRequestInterfaceCfg(response, interfaceName.Get(), ppICmdResp);
        break;
      }
      case 803: {
        Bstr interfaceName, data;
        if (!read.Response(response) || !read.Text(u"Interface", interfaceName) ||
            !read.Text(u"Data", data))
          return E_FAIL;
        hr = SendInterfaceCfg(response, interfaceName.Get(), data.Get(), ppICmdResp);
        break;
      }
      case 804: {
        Bstr interfaceName, selName, data;
        if (!read.Response(response) || !read.Text(u"Interface", interfaceName) ||
            !read.Text(u"SelName", selName) || !read.Text(u"Data", data))
          return E_FAIL;
        hr = SendInterfaceSel(response, interfaceName.Get(), selName.Get(), data.Get(),
                              ppICmdResp);
        break;
      }
      // SendResponse takes no reply pointer, so ppICmdResp is left untouched in this case.
      case 900: {
        LONG code = 0;
        if (!read.Response(response) || !read.Integer(u"Code", code)) return E_FAIL;
        hr = SendResponse(response, code);
        break;
      }
      // Ids without a case of their own are sent as generic packets under that id, with Params and
      // Data taken as raw bytes.
      default: {
        Variant params, data;
        if (!read.Response(response) || !readData(u"Params", params) ||
            !readData(u"Data", data))
          return E_FAIL;
        hr = SendPacket(id, response, params, data, ppICmdResp);
        break;
      }
    }
    // Gives the caller the raw bytes that were last remembered: the last piece of a long data
    // transfer, or the header block of an SRtd message. They are copied under the lock because
    // another sender may replace them, and the command is called after it is released.
    if (EnablePacketValue() != VARIANT_FALSE) {
      Bytes packet;
      {
        CriticalSectionLock lock(ObjectLock());
        packet = lastPacket_;
      }
      pIProtocolCmd->put_Packet(ByteArray(packet));
    }
    return hr;
  } catch (...) {
    return E_FAIL;
  }
}

// ---- Receiving -------------------------------------------------------------------------------

void CZLSProtocolRtd::OnProcessData(const BYTE* data, ULONG length, BSTR) {
  // The settings are copied under one lock, so a chunk is handled with a consistent set. A change
  // made meanwhile applies from the next chunk on.
  LONG maxTransLength = 0;
  bool textMode = false;
  LONG tabLength = 0;
  LONG lineLength = 0;
  {
    CriticalSectionLock lock(ObjectLock());
    maxTransLength = maxTransLength_;
    textMode = textMode_ != VARIANT_FALSE;
    tabLength = tabLength_;
    lineLength = lineLength_;
  }
  const std::span<const std::uint8_t> chunk(data, length);
  if (!textMode) {
    // A limit of 0 or less is passed as 0. Casting a negative number to size_t would give a huge
    // limit instead.
    framer_.SetMaxTransLength(maxTransLength > 0 ? static_cast<std::size_t>(maxTransLength) : 0);
    // The framer reports back through this object: OnPacket for what it has framed, and the idle
    // timeout methods for its waiting. The lock is not held here, since those methods take it
    // themselves.
    framer_.Feed(chunk, *this);
    return;
  }
  // Text mode bypasses the framer and turns the chunk into lines, which are delivered as if a data
  // command with offset 0 had arrived. The buffers are not written in this mode. A chunk that
  // gives no lines produces no command.
  const Bytes lines = RtdTextModeLines(chunk, tabLength, lineLength);
  if (lines.empty()) return;
  ComPtr<IZLSProtocolCommand> command;
  if (FAILED(CreateCommand(ZLPC_ERTD_DATA, command.ReleaseAndGetAddressOf()))) return;
  command->put_Params(Variant(u"Response"), Variant(static_cast<LONG>(0)));
  command->put_Params(Variant(u"BufDest"), Variant(static_cast<LONG>(0)));
  command->put_Params(Variant(u"UpdateMode"), Variant(static_cast<LONG>(1)));
  command->put_Params(Variant(u"Offset"), Variant(static_cast<LONG>(0)));
  command->put_Params(Variant(u"Data"), ByteArray(lines));
  Deliver(ZLPC_ERTD_DATA, command.Get(), lines);
}

// Flush gets this object as its receiver just like Feed, so a packet that comes out of it takes
// the same path through OnPacket.
void CZLSProtocolRtd::OnProcessIdle() { framer_.Flush(*this); }

void CZLSProtocolRtd::OnIdleTimeoutArmed() {
  LONG timeout = 0;
  {
    CriticalSectionLock lock(ObjectLock());
    timeout = sRtdTimeout_;
  }
  // A negative setting means waiting without limit. 0 is passed on as it is and so does not switch
  // the timeout off.
  SetIdleTimeout(timeout >= 0 ? static_cast<DWORD>(timeout) : INFINITE);
}

void CZLSProtocolRtd::OnIdleTimeoutCleared() { SetIdleTimeout(INFINITE); }

void CZLSProtocolRtd::OnPacket(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return;
  // One leading byte decides the format; whatever does not start with it is tried as SRtd, whose
  // parser may still turn it down.
  if (packet[0] == kSyn)
    OnERtdPacket(packet);
  else
    OnSRtdPacket(packet);
}

void CZLSProtocolRtd::Deliver(LONG id, IZLSProtocolCommand* command,
                              std::span<const std::uint8_t> packet) {
  // The raw bytes are attached only on request, which spares the copy otherwise.
  if (EnablePacketValue() != VARIANT_FALSE) command->put_Packet(ByteArray(packet));
  DeliverCommand(id, command);
}

void CZLSProtocolRtd::WriteBuffer(BufferIndex index, LONG offset,
                                  std::span<const char16_t> characters, bool update) {
  // Takes its own reference and then works without the object lock, because SetData can lead back
  // into OnBufferChange, which needs that lock.
  ComPtr<IZLSBuffer> buffer = Buffer(index);
  if (!buffer) return;
  Variant value = ElementArray<char16_t, VT_I2>(characters);
  // The length is given in bytes: 5 characters are announced as 10. The offset is passed on
  // unchanged.
  buffer->SetData(offset, static_cast<LONG>(characters.size() * sizeof(char16_t)), value,
                  update ? VARIANT_TRUE : VARIANT_FALSE);
}

// Decodes one ERtd packet into a command object with named parameters and delivers it. Data
// packets also go to the buffers on the way. The result of the parse decides among three outcomes:
// a silent or answered rejection, an invalid command, or a full one.
void CZLSProtocolRtd::OnERtdPacket(std::span<const std::uint8_t> packet) {
  bool verify = true;
  {
    CriticalSectionLock lock(ObjectLock());
    verify = useERtdCS_ != VARIANT_FALSE;
  }
  ERtdRecord record;
  const ERtdParse parsed = ParseERtdPacket(packet, verify, record);
  if (parsed == ERtdParse::ChecksumMismatch) {
    // A packet with a bad checksum is not delivered. The sender hears of it with code 3, but only
    // if it asked for a response by a digit other than 0.
    if (record.response != 0) SendResponse(record.response, 3);
    return;
  }
  // Packets that fail to parse for another reason are still delivered, under ZLPC_INVALID and with
  // Response as their sole parameter, so a listener can see that something arrived.
  if (parsed != ERtdParse::Parsed) record.command = ZLPC_INVALID;
  ComPtr<IZLSProtocolCommand> command;
  if (FAILED(CreateCommand(record.command, command.ReleaseAndGetAddressOf()))) return;
  const auto put = [&](const OLECHAR* name, const Variant& value) {
    command->put_Params(Variant(name), value);
  };
  const auto putInt = [&](const OLECHAR* name, std::int32_t value) {
    put(name, Variant(static_cast<LONG>(value)));
  };
  // The widened string is a temporary that lives until the end of this full expression, long
  // enough for the view into it.
  const auto putText = [&](const OLECHAR* name, std::string_view text) {
    put(name, Variant(std::u16string_view(AnsiToWide(text))));
  };
  putInt(u"Response", record.response);
  switch (record.command) {
    case ZLPC_ERTD_BLANKSIGN:
    case ZLPC_ERTD_ENDSCHD:
      putInt(u"Sign", record.sign);
      break;
    case ZLPC_ERTD_SIGNDIM:
      putInt(u"Sign", record.sign);
      putInt(u"Dimming", record.dimming);
      break;
    case ZLPC_ERTD_STARTSEQ:
    case ZLPC_ERTD_LSTARTSEQ:
      putInt(u"Sign", record.sign);
      putInt(u"DsplyMode", record.displayMode);
      putInt(u"NumTimes", record.numTimes);
      putText(u"Drive", record.drive);
      putText(u"Library", record.library);
      putText(u"Sequence", record.sequence);
      break;
    case ZLPC_ERTD_SELFRM:
      putInt(u"Sign", record.sign);
      putInt(u"Frame", record.frame);
      break;
    case ZLPC_ERTD_DATA:
    case ZLPC_ERTD_UDATA:
    case ZLPC_ERTD_TSD: {
      putInt(u"BufDest", record.bufDest);
      putInt(u"UpdateMode", record.updateMode);
      putInt(u"Offset", record.offset);
      put(u"Data", ByteArray(record.data));
      // The buffers are written before anyone hears of the packet.
      std::u16string characters;
      // The buffers hold 16-bit characters, so the three kinds of data are brought to that form
      // here. The Data parameter above keeps the bytes as received.
      if (record.command == ZLPC_ERTD_DATA) {
        for (std::uint8_t byte : record.data) characters.push_back(platform::AnsiByteToWide(byte));
      } else if (record.command == ZLPC_ERTD_UDATA) {
        // The low byte comes first: 41 00 hex gives the letter A. The bound i + 1 leaves out an
        // odd last byte, so three bytes yield one character.
        for (std::size_t i = 0; i + 1 < record.data.size(); i += 2)
          characters.push_back(static_cast<char16_t>(record.data[i] | (record.data[i + 1] << 8)));
      } else {
        const std::vector<char16_t> fields = RtdTabSeparatedFields(record.data);
        characters.assign(fields.begin(), fields.end());
      }
      const bool update = record.updateMode != 0;
      // Destination 0 writes the display buffer, 1 the capture buffer and 2 both. Another value
      // writes neither, but the command is still delivered.
      if (record.bufDest == 0 || record.bufDest == 2)
        WriteBuffer(kDisplay, record.offset, characters, update);
      if (record.bufDest == 1 || record.bufDest == 2)
        WriteBuffer(kCapture, record.offset, characters, update);
      break;
    }
    case ZLPC_ERTD_CAPRTD:
    case ZLPC_ERTD_LCAPRTD:
      putInt(u"Sign", record.sign);
      putText(u"SrcDrive", record.srcDrive);
      putText(u"SrcLib", record.srcLib);
      putText(u"SrcSeq", record.srcSeq);
      putInt(u"SrcFrame", record.srcFrame);
      putText(u"DestDrive", record.destDrive);
      putText(u"DestLib", record.destLib);
      putText(u"DestSeq", record.destSeq);
      putInt(u"DestFrame", record.destFrame);
      putInt(u"DelExisting", record.delExisting);
      break;
    case ZLPC_ERTD_STARTSCHD:
    case ZLPC_ERTD_LSTARTSCHD:
      putInt(u"Sign", record.sign);
      putText(u"Drive", record.drive);
      putText(u"Library", record.library);
      putText(u"Schedule", record.schedule);
      break;
    // The lists go out as arrays of 32-bit integers, a form that SendBlankData accepts again. The
    // buffers are not changed by this command here.
    case ZLPC_ERTD_BLANKRTD:
      putInt(u"BufDest", record.bufDest);
      putInt(u"UpdateMode", record.updateMode);
      put(u"Offsets", ElementArray<std::int32_t, VT_I4>(record.offsets));
      put(u"Lengths", ElementArray<std::int32_t, VT_I4>(record.lengths));
      break;
    case ZLPC_ERTD_OPENWINDOW:
      putInt(u"Sign", record.sign);
      putInt(u"Window", record.window);
      putText(u"WindowCommand", record.windowCommand);
      putInt(u"Row", record.row);
      putInt(u"Column", record.column);
      break;
    // The parameter called Params is filled from the record's general text field, which the cases
    // 803 and 804 use for Data.
    case 801:
      putText(u"Interface", record.interfaceName);
      putText(u"Format", record.format);
      putInt(u"RTDOffset", record.rtdOffset);
      putText(u"Params", record.text);
      put(u"Append", Variant(record.append != 0));
      putInt(u"Sign", record.sign);
      putInt(u"DsplyMode", record.displayMode);
      putInt(u"NumTimes", record.numTimes);
      putText(u"Drive", record.drive);
      putText(u"Library", record.library);
      putText(u"Sequence", record.sequence);
      putInt(u"Frame", record.frame);
      break;
    case 802:
      putText(u"Interface", record.interfaceName);
      break;
    case 803:
      putText(u"Interface", record.interfaceName);
      putText(u"Data", record.text);
      break;
    case 804:
      putText(u"Interface", record.interfaceName);
      putText(u"SelName", record.selName);
      putText(u"Data", record.text);
      break;
    case 900:
      putInt(u"Code", record.code);
      break;
    case ZLPC_INVALID:
      break;
    // Mirrors the default case of SendCommand: unknown ids carry their two parts as plain byte
    // arrays.
    default:
      put(u"Params", ByteArray(record.params));
      put(u"Data", ByteArray(record.data));
      break;
  }
  Deliver(record.command, command.Get(), packet);
}

// Breaks one SRtd packet into as many as three commands: dimming, data and frame, in that order,
// each with the same raw packet. They are created independently, so failing to make one does not
// hold back the others. A packet that does not parse is dropped without a word.
void CZLSProtocolRtd::OnSRtdPacket(std::span<const std::uint8_t> packet) {
  SRtdRecord record;
  if (!ParseSRtdPacket(packet, record)) return;
  // Other dimming values produce no dimming command, but the text and the frame still follow.
  if (record.dimming == 2 || record.dimming == 3) {
    ComPtr<IZLSProtocolCommand> dim;
    if (SUCCEEDED(CreateCommand(ZLPC_ERTD_SIGNDIM, dim.ReleaseAndGetAddressOf()))) {
      dim->put_Params(Variant(u"Response"), Variant(static_cast<LONG>(0)));
      dim->put_Params(Variant(u"Sign"), Variant(static_cast<LONG>(-2)));
      dim->put_Params(Variant(u"Dimming"), Variant(static_cast<LONG>(record.dimming)));
      // The ids are shared with ERtd commands; this extra parameter lets a listener tell where the
      // command came from.
      dim->put_Params(Variant(u"CmdType"), Variant(u"SRtd"));
      Deliver(ZLPC_ERTD_SIGNDIM, dim.Get(), packet);
    }
  }
  std::u16string characters;
  for (std::uint8_t byte : record.text) characters.push_back(platform::AnsiByteToWide(byte));
  // The text is placed at the start of the display buffer before the data command is delivered, so
  // a listener that looks there finds the new text. The false argument corresponds to UpdateMode 0
  // in the command below.
  WriteBuffer(kDisplay, 0, characters, false);
  ComPtr<IZLSProtocolCommand> data;
  if (SUCCEEDED(CreateCommand(ZLPC_ERTD_DATA, data.ReleaseAndGetAddressOf()))) {
    data->put_Params(Variant(u"Response"), Variant(static_cast<LONG>(0)));
    data->put_Params(Variant(u"BufDest"), Variant(static_cast<LONG>(0)));
    data->put_Params(Variant(u"UpdateMode"), Variant(static_cast<LONG>(0)));
    data->put_Params(Variant(u"Offset"), Variant(static_cast<LONG>(0)));
    data->put_Params(Variant(u"Data"), ByteArray(record.text));
    data->put_Params(Variant(u"CmdType"), Variant(u"SRtd"));
    Deliver(ZLPC_ERTD_DATA, data.Get(), packet);
  }
  // The frame command comes last, when the text is already in the buffer and has been announced.
  ComPtr<IZLSProtocolCommand> frame;
  if (SUCCEEDED(CreateCommand(ZLPC_ERTD_SELFRM, frame.ReleaseAndGetAddressOf()))) {
    frame->put_Params(Variant(u"Response"), Variant(static_cast<LONG>(0)));
    frame->put_Params(Variant(u"Sign"), Variant(static_cast<LONG>(-2)));
    frame->put_Params(Variant(u"Frame"), Variant(static_cast<LONG>(record.frame)));
    frame->put_Params(Variant(u"CmdType"), Variant(u"SRtd"));
    Deliver(ZLPC_ERTD_SELFRM, frame.Get(), packet);
  }
}
