/*
 * Builds HTTP/1.0 requests and responses from command objects, sends them through the protocol's
 * site, and holds the settings and credentials used for both directions. SendHTTPCmd and
 * SendHTTPResponse fill a command and meet SendCommand in SendHttpMessage. From there BuildMessage
 * encodes the content, records its length in the command and has BuildHead turn the parameters
 * into header lines. Received bytes go from OnProcessData to the reader, which calls back into
 * InitCommand and AuthorizeReceived. The property methods guard shared settings with the object
 * lock, apart from the atomic abort time-out.
 */
#include "CZLSProtocolHttp.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "CZLCategoryClasses.h"
#include "HttpCommandTable.h"
#include "MethodDescription.h"
#include "StreamPersistence.h"
#include "VariantBytes.h"
#include "VariantXml.h"
#include "XmlFiles.h"
#include "platform/base64.h"
#include "platform/categories.h"
#include "platform/codepage.h"
#include "platform/conversions.h"
#include "platform/handles.h"
#include "platform/logon.h"
#include "platform/module.h"
#include "platform/olectl.h"
#include "platform/stream.h"

using platform::Bstr;
using platform::ComPtr;
using platform::CriticalSectionLock;
using platform::Variant;

namespace {

constexpr UINT kIconId = 202;
constexpr LONG kUnauthorized = 401;
constexpr LONG kProxyUnauthorized = 407;

constexpr ZLCategoryMapEntry kCategories[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_ZLSProtocol},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_SafeForScripting},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_SafeForInitializing},
    {0, nullptr},
};

HRESULT Categories(REFCLSID clsid, bool registering) {
  return CZLCategoryClasses::UpdateRegistry(clsid, kCategories, u"ZLSProtocolHttp", registering);
}

constexpr platform::ClassRegistration kRegistration = {
    .progId = u"ZLSPHttp.ZLSProtocolHttp.1",
    .versionIndependentProgId = PROGID_CZLSProtocolHttp,
    .friendlyName = u"CZLSProtocolHttp Object",
    .threadingModel = THREADING_CZLSProtocolHttp,
    .hook = &Categories};

// A null BSTR counts as empty text, and the stored length is used, so embedded null characters are
// kept. The view is valid only while the BSTR lives.
std::u16string_view TextOf(BSTR text) noexcept {
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

Variant Index(LONG index) { return Variant(index); }

HRESULT GetParam(IZLSProtocolCommand* command, LONG index, Variant& value) noexcept {
  return command->get_Params(Index(index), value.Out());
}

HRESULT PutParam(IZLSProtocolCommand* command, LONG index, const VARIANT& value) noexcept {
  return command->put_Params(Index(index), value);
}

// Returns an empty Variant when the array cannot be allocated, which is why callers test the vt of
// the result. A count of 0 still gives a byte array, one without elements.
Variant ByteArray(const void* bytes, std::size_t count) {
  Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
  if (!array) return value;
  void* data = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
    if (count) std::memcpy(data, bytes, count);
    SafeArrayUnaccessData(array);
  }
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

// A status code of a response, or 0 when it has none that reads as a number.
LONG StatusOf(IZLSProtocolCommand* response) noexcept {
  Variant value;
  if (FAILED(GetParam(response, PRM_STATUSCODE, value)) || zlsprotocol::IsEmptyValue(value))
    return 0;
  Variant number;
  if (FAILED(VariantChangeType(&number, &value, 0, VT_I4))) return 0;
  return number.lVal;
}

// The binary form of persisted content: the two-byte VARTYPE, then the
// value (a plain value's bytes, an array's bounds and data, an object's
// class id and state).
HRESULT WritePersistedContent(const VARIANT& content, IStream* stream) noexcept {
  // The type is written separately for objects only. The reader's DecodeContent relies on this
  // difference: it reads on after the type for an object, but goes back to the start for other
  // values.
  if (content.vt == VT_UNKNOWN || content.vt == VT_DISPATCH) {
    const VARTYPE type = content.vt;
    HRESULT hr = stream->Write(&type, sizeof type, nullptr);
    if (FAILED(hr)) return hr;
    // punkVal also serves VT_DISPATCH, because both pointers share one place in the VARIANT and
    // IDispatch derives from IUnknown. A null object gets a record of its own, so the type is not
    // left without one.
    return content.punkVal ? WriteObjectToStream(content.punkVal, stream)
                           : WriteAbsentObjectToStream(stream);
  }
  // A plain value's record and an array's record both begin with the type.
  return WritePropertyToStream(stream, content.vt, content);
}

bool HoldsLineBreak(std::string_view text) noexcept {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// ---- Class data ------------------------------------------------------------------------------

const platform::ClassRegistration& CZLSProtocolHttp::Registration() noexcept {
  return kRegistration;
}

XmlPropMapEntry* CZLSProtocolHttp::GetXmlPropMap(ULONG* count) noexcept {
  // The map is built once for the class, since the rows hold offsets and no object addresses. A
  // row repeats the size and VARTYPE of its member, so a change to the type of authentication_ or
  // of a credentials member has to be made here too.
  static auto map = MakeXmlPropMap(
      zlsprotocol::BaseXmlRows(&IID_IZLSProtocol),
      std::array{
          XmlMemberRow(u"@Authentication", ZL_XML_MEMBER_OFFSET(CZLSProtocolHttp, authentication_),
                       sizeof(LONG), VT_I4),
          XmlMemberRow(u"Authorization", ZL_XML_MEMBER_OFFSET(CZLSProtocolHttp, authorization_),
                       sizeof(VARIANT), VT_VARIANT),
          XmlMemberRow(u"ProxyAuthorization",
                       ZL_XML_MEMBER_OFFSET(CZLSProtocolHttp, proxyAuthorization_), sizeof(VARIANT),
                       VT_VARIANT),
      });
  return XmlPropMapOf(map, count);
}

const ZLSCommandInfo* CZLSProtocolHttp::CommandInfo(ULONG* count) noexcept {
  return HttpCommandInfo(count);
}

CZLSProtocolHttp::CZLSProtocolHttp() noexcept : reader_(*this) {
  // VariantClear and VariantCopy read the old type of their target first. Without this the first
  // use of either member would act on indeterminate memory.
  VariantInit(&authorization_);
  VariantInit(&proxyAuthorization_);
}

HRESULT CZLSProtocolHttp::FinalConstruct() noexcept {
  // The base has to be ready before put_RxWait changes one of its settings.
  HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  return put_RxWait(kDefaultRxWait);
}

void CZLSProtocolHttp::FinalRelease() noexcept {
  // Closing comes before the lock is taken, so another thread that needs the lock, for instance in
  // OnProcessData, can still get it in the meantime. The credentials are cleared only after that.
  Close();
  {
    CriticalSectionLock lock(ObjectLock());
    site_ = nullptr;
    VariantClear(&authorization_);
    VariantClear(&proxyAuthorization_);
  }
  Base::FinalRelease();
}

// ---- Texts, picture, pages -------------------------------------------------------------------

HRESULT CZLSProtocolHttp::get_Description(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = SysAllocString(
      u"HTTP protocol used to send HTTP commands with persisted objects or generic data as the "
      u"content.");
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZLSProtocolHttp::get_TypeName(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = SysAllocString(u"HTTP");
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZLSProtocolHttp::get_Configuration(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = SysAllocString(u"");
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZLSProtocolHttp::get_Picture(IPicture** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  CriticalSectionLock lock(ObjectLock());
  // The picture is made at the first call and kept. The lock covers the test and the creation, so
  // two callers cannot both create it. A failure leaves picture_ unset, and the next call tries
  // again.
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

// Raw packets are never kept for this protocol.
HRESULT CZLSProtocolHttp::put_EnablePacket(VARIANT_BOOL) { return S_FALSE; }

HRESULT CZLSProtocolHttp::SetProtocolSite(IZLSProtocolSite* pIProtocolSite) {
  {
    // In this class site_ serves as the test for a connected site before a response is sent; the
    // sending itself goes through SendToSite. The lock is released before the base is called.
    CriticalSectionLock lock(ObjectLock());
    site_ = pIProtocolSite;
  }
  return Base::SetProtocolSite(pIProtocolSite);
}

HRESULT CZLSProtocolHttp::GetPages(CAUUID* pPages) {
  if (!pPages) return E_POINTER;
  // Success with zero elements says that there are no property pages, and the null pointer leaves
  // the caller nothing to free.
  pPages->cElems = 0;
  pPages->pElems = nullptr;
  return S_OK;
}

HRESULT CZLSProtocolHttp::GetPagesAdvanced(tagCAUUID* pPages, LONG) { return GetPages(pPages); }

HRESULT CZLSProtocolHttp::DescribeMethods(IZLCAMessage** ppMessage) {
  return DescribeDispatchMethods(static_cast<IZLSProtocolHttp*>(this), nullptr, ppMessage);
}

// ---- Settings --------------------------------------------------------------------------------

HRESULT CZLSProtocolHttp::get_PersistFormat(PersistContentFormat* pVal) {
  if (!pVal) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  *pVal = persistFormat_;
  return S_OK;
}

HRESULT CZLSProtocolHttp::put_PersistFormat(PersistContentFormat newVal) {
  CriticalSectionLock lock(ObjectLock());
  persistFormat_ = newVal;
  return S_OK;
}

HRESULT CZLSProtocolHttp::get_AbortTimeout(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = abortTimeout_.load();
  return S_OK;
}

HRESULT CZLSProtocolHttp::put_AbortTimeout(LONG newVal) {
  // Atomic rather than locked, because the reader asks for this value at every arrival. A new
  // value therefore applies from the next arrival on, also to a message already begun.
  abortTimeout_.exchange(newVal);
  return S_OK;
}

HRESULT CZLSProtocolHttp::get_Authentication(AuthenticationType* pVal) {
  if (!pVal) return E_INVALIDARG;
  CriticalSectionLock lock(ObjectLock());
  *pVal = static_cast<AuthenticationType>(authentication_);
  return S_OK;
}

HRESULT CZLSProtocolHttp::put_Authentication(AuthenticationType newVal) {
  // AuthorizeReceived and SendHTTPResponse only compare with AuthBasic, so another value would
  // silently behave like AuthNone. The Load methods apply the same limit to stored values.
  if (newVal != AuthNone && newVal != AuthBasic) return E_INVALIDARG;
  CriticalSectionLock lock(ObjectLock());
  authentication_ = newVal;
  return S_OK;
}

// Stores the finished header value, not the name and password separately, so SendHttpMessage can
// copy it into a command as it is. The text is built before the lock is taken, and target is
// replaced only once that has worked: a failure up to then leaves the old credentials in place.
HRESULT CZLSProtocolHttp::PutCredentials(VARIANT& target, BSTR user, BSTR password) noexcept {
  try {
    const std::u16string text = MakeBasicCredentials(TextOf(user), TextOf(password));
    Variant value(text.c_str());
    // The conversion to a BSTR may fail for lack of memory, which shows only in the type of the
    // result.
    if (value.vt != VT_BSTR) return E_OUTOFMEMORY;
    CriticalSectionLock lock(ObjectLock());
    VariantClear(&target);
    return VariantCopy(&target, &value);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CZLSProtocolHttp::put_Authorization(BSTR bstrUserName, BSTR newVal) {
  return PutCredentials(authorization_, bstrUserName, newVal);
}

HRESULT CZLSProtocolHttp::put_ProxyAuthorization(BSTR bstrUserName, BSTR newVal) {
  return PutCredentials(proxyAuthorization_, bstrUserName, newVal);
}

// ---- Commands --------------------------------------------------------------------------------

HRESULT CZLSProtocolHttp::InitCommand(LONG lCmdID, IZLSProtocolCommand* pIProtocolCmd) {
  if (!pIProtocolCmd) return E_POINTER;
  const HRESULT hr = pIProtocolCmd->put_CommandID(lCmdID);
  // Any result but S_OK stops here, including success codes such as S_FALSE, and the parameters
  // stay as they were.
  if (hr != S_OK) return hr;
  pIProtocolCmd->ClearParams();
  // Named by position, so no parameter is looked up by name.
  const std::span<const HttpParamRow> rows = HttpParams();
  for (LONG i = 0; i < static_cast<LONG>(rows.size()); ++i) {
    Bstr name(rows[static_cast<std::size_t>(i)].name);
    pIProtocolCmd->SetParamName(i, name.Get());
  }
  // BuildHead refuses a response without a code or phrase, so both get a value here. The reader
  // also relies on the default phrase when a received status line has none.
  if (lCmdID == ZLPC_HTTP_SENDRESP) {
    PutParam(pIProtocolCmd, PRM_STATUSCODE, Variant(LONG(200)));
    PutParam(pIProtocolCmd, PRM_STATUSPHRASE, Variant(kHttpStatusOk));
  } else {
    PutParam(pIProtocolCmd, PRM_SERVEROBJECT, Variant(kHttpObjectPath));
    PutParam(pIProtocolCmd, PRM_PRAGMA, Variant(kHttpNoCache));
  }
  return S_OK;
}

HRESULT CZLSProtocolHttp::SendCommand(IZLSProtocolCommand* pIProtocolCmd,
                                      IZLSProtocolCommand** ppICmdResp) {
  if (!pIProtocolCmd) return E_POINTER;
  if (ppICmdResp) *ppICmdResp = nullptr;
  return SendHttpMessage(pIProtocolCmd, ppICmdResp);
}

HRESULT CZLSProtocolHttp::SendHTTPCmd(LONG lCmdID, BSTR bstrHost, VARIANT varSourceID,
                                      VARIANT varDestID, BSTR bstrName, BSTR bstrUserName,
                                      BSTR bstrPassword, LONG lFlags, VARIANT varContent,
                                      IZLSProtocolCommand** ppCmdResp) {
  if (ppCmdResp) *ppCmdResp = nullptr;
  // The range takes in the request kinds only; a response has to go through SendHTTPResponse. The
  // test depends on the numeric order of the identifiers.
  if (lCmdID < ZLPC_HTTP_SENDGET || lCmdID > ZLPC_HTTP_SENDPOST) return E_INVALIDARG;
  // A null BSTR is refused here, although it often stands for an empty string elsewhere. An empty
  // user name is valid and means that the command brings no credentials of its own.
  if (!bstrHost || !bstrName || !bstrUserName || !bstrPassword) return E_POINTER;
  ComPtr<IZLSProtocolCommand> command;
  if (FAILED(CreateCommand(lCmdID, command.ReleaseAndGetAddressOf())) || !command) return E_FAIL;
  PutParam(command.Get(), PRM_HOST, Variant(TextOf(bstrHost)));
  PutParam(command.Get(), PRM_SOURCEID, varSourceID);
  PutParam(command.Get(), PRM_DESTID, varDestID);
  PutParam(command.Get(), PRM_NAME, Variant(TextOf(bstrName)));
  PutParam(command.Get(), PRM_FLAGS, Variant(lFlags));
  PutParam(command.Get(), PRM_CONTENT, varContent);
  if (SysStringLen(bstrUserName) > 0) {
    try {
      const std::u16string credentials =
          MakeBasicCredentials(TextOf(bstrUserName), TextOf(bstrPassword));
      PutParam(command.Get(), PRM_AUTHORIZATION, Variant(credentials.c_str()));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  return SendHttpMessage(command.Get(), ppCmdResp);
}

HRESULT CZLSProtocolHttp::SendHTTPResponse(LONG lStatusCode, BSTR bstrStatusPhrase,
                                           VARIANT varSourceID, VARIANT varDestID, BSTR bstrName,
                                           LONG lFlags, VARIANT varContent,
                                           IZLSProtocolCommand** ppCmdResp) {
  if (!bstrStatusPhrase || !bstrName) return E_POINTER;
  ComPtr<IZLSProtocolCommand> command;
  if (FAILED(CreateCommand(ZLPC_HTTP_SENDRESP, command.ReleaseAndGetAddressOf())) || !command)
    return E_FAIL;
  PutParam(command.Get(), PRM_STATUSCODE, Variant(lStatusCode));
  PutParam(command.Get(), PRM_STATUSPHRASE, Variant(TextOf(bstrStatusPhrase)));
  PutParam(command.Get(), PRM_SOURCEID, varSourceID);
  PutParam(command.Get(), PRM_DESTID, varDestID);
  PutParam(command.Get(), PRM_NAME, Variant(TextOf(bstrName)));
  PutParam(command.Get(), PRM_FLAGS, Variant(lFlags));
  PutParam(command.Get(), PRM_CONTENT, varContent);
  // Copied under the lock, so the lock is not held while the message is built and sent.
  LONG authentication = AuthNone;
  {
    CriticalSectionLock lock(ObjectLock());
    authentication = authentication_;
  }
  // A refusal has to name the scheme the peer should answer with. A 401 carries it in the server's
  // header and a 407 in the proxy's; with authentication off neither is added.
  if (authentication == AuthBasic &&
      (lStatusCode == kUnauthorized || lStatusCode == kProxyUnauthorized)) {
    const std::u16string challenge = std::u16string(u"Basic realm=\"") + kHttpObjectPath + u"\"";
    PutParam(command.Get(),
             lStatusCode == kUnauthorized ? PRM_AUTHENTICATE : PRM_PROXY_AUTHENTICATE,
             Variant(challenge.c_str()));
  }
  return SendHttpMessage(command.Get(), ppCmdResp);
}

// ---- Building a message ----------------------------------------------------------------------

HRESULT CZLSProtocolHttp::BuildHead(IZLSProtocolCommand* command, std::string& head) noexcept {
  try {
    LONG id = 0;
    HRESULT hr = command->get_CommandID(&id);
    if (FAILED(hr)) return hr;
    if (id == ZLPC_HTTP_SENDRESP) {
      Variant code;
      Variant phrase;
      if (FAILED(GetParam(command, PRM_STATUSCODE, code)) || zlsprotocol::IsEmptyValue(code) ||
          FAILED(GetParam(command, PRM_STATUSPHRASE, phrase)) || zlsprotocol::IsEmptyValue(phrase))
        return E_FAIL;
      Variant number;
      hr = VariantChangeType(&number, &code, 0, VT_I4);
      if (FAILED(hr)) return hr;
      // The code may be anything that converts to a number, but the phrase has to be a string
      // already.
      if (phrase.vt != VT_BSTR) return E_INVALIDARG;
      const std::string text = platform::WideToAnsi(TextOf(phrase.bstrVal));
      if (HoldsLineBreak(text)) return E_INVALIDARG;
      head = "HTTP/1.0 " + std::to_string(number.lVal) + " " + text + "\r\n";
    } else if (const char* method = HttpMethodWord(id)) {
      Variant host;
      Variant object;
      hr = GetParam(command, PRM_HOST, host);
      if (FAILED(hr)) return hr;
      hr = GetParam(command, PRM_SERVEROBJECT, object);
      if (FAILED(hr)) return hr;
      head = method;
      head += ' ';
      if (host.vt == VT_BSTR && host.bstrVal)
        head += "http://" + platform::WideToAnsi(TextOf(host.bstrVal));
      head += '/';
      if (object.vt == VT_BSTR && object.bstrVal)
        head += platform::WideToAnsi(TextOf(object.bstrVal));
      head += " HTTP/1.0\r\n";
      // The last two characters are the line's own CR and LF, so they are left out of the test.
      if (HoldsLineBreak(std::string_view(head).substr(0, head.size() - 2))) return E_INVALIDARG;
    } else {
      return E_INVALIDARG;
    }

    LONG count = 0;
    command->get_ParamCount(&count);
    const std::span<const HttpParamRow> rows = HttpParams();
    for (LONG i = 0; i < count; ++i) {
      // These four already have their place in the start line or the body and must not appear
      // again as headers.
      if (i == PRM_SERVEROBJECT || i == PRM_STATUSCODE || i == PRM_STATUSPHRASE || i == PRM_CONTENT)
        continue;
      // Most of the 91 parameters are empty: the value is looked at first.
      Variant value;
      if (FAILED(GetParam(command, i, value)) || zlsprotocol::IsEmptyValue(value)) continue;
      Bstr name;
      if (FAILED(command->get_ParamName(i, name.Out())) || name.View().empty()) continue;
      Variant text;
      if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)) || text.vt != VT_BSTR ||
          !text.bstrVal)
        continue;
      const std::string nameText = platform::WideToAnsi(name.View());
      const std::string valueText = platform::WideToAnsi(TextOf(text.bstrVal));
      // A line break in a name or value would end the header early and let
      // the rest pass as headers of the caller's choosing.
      if (HoldsLineBreak(nameText) || HoldsLineBreak(valueText)) return E_INVALIDARG;
      head += nameText + ": " + valueText;
      // Rows of type VT_VARIANT fix no type, so the value's own type travels with it: the VT_I4
      // value 12 is sent as "12|3". The reader's ConvertValue takes the number off again.
      if (i < static_cast<LONG>(rows.size()) &&
          rows[static_cast<std::size_t>(i)].type == VT_VARIANT)
        head += "|" + std::to_string(static_cast<unsigned>(value.vt));
      head += "\r\n";
    }
    head += "\r\n";
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// Produces the body for persisted content and its length in bytes. The stream format leaves a
// stream in out, and the XML format leaves a byte array. BuildMessage sends the two differently,
// so the type of out matters as much as its content.
HRESULT CZLSProtocolHttp::EncodeContent(const VARIANT& content, LONG format, bool wide,
                                        Variant& out, ULONG& length) noexcept {
  try {
    if (format == PersistStream) {
      ComPtr<IStream> stream;
      HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      hr = WritePersistedContent(content, stream.Get());
      if (FAILED(hr)) return hr;
      ULARGE_INTEGER end{};
      LARGE_INTEGER zero{};
      // Moving by zero from the current place only reports the position, which after writing into
      // a new stream is the number of bytes written.
      hr = stream->Seek(zero, STREAM_SEEK_CUR, &end);
      if (FAILED(hr)) return hr;
      // The length is handed back in 32 bits and would be cut off above this value.
      if (end.QuadPart > 0xFFFFFFFFull) return E_OUTOFMEMORY;
      // Reading starts at the current position, so without this step the receiver of the stream
      // would find its end.
      hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
      if (FAILED(hr)) return hr;
      out.Clear();
      out.vt = VT_UNKNOWN;
      // Detach gives the stream's reference to out, which releases it when cleared. No extra
      // AddRef is needed.
      out.punkVal = stream.Detach();
      length = static_cast<ULONG>(end.QuadPart);
      return S_OK;
    }
    if (format == PersistXML) {
      ComPtr<IXMLDOMDocument2> document;
      HRESULT hr = CreateXmlDocument(document.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      ComPtr<IXMLDOMElement> element;
      hr = document->createElement(Bstr(u"Variant").Get(), element.ReleaseAndGetAddressOf());
      if (FAILED(hr) || !element) return FAILED(hr) ? hr : E_FAIL;
      hr = SaveVariantToXml(0, content, element.Get());
      if (FAILED(hr)) return hr;
      Bstr xml;
      hr = element->get_xml(xml.Out());
      if (FAILED(hr)) return hr;
      // The wide form is the plain UTF-16 text, so "ab" takes 4 bytes, against 2 in the ANSI form.
      // The peer learns which one was used from FLAG_UNICODE.
      if (wide) {
        const std::u16string_view text = xml.View();
        out = ByteArray(text.data(), text.size() * sizeof(char16_t));
        length = static_cast<ULONG>(text.size() * sizeof(char16_t));
      } else {
        const std::string text = platform::WideToAnsi(xml.View());
        out = ByteArray(text.data(), text.size());
        length = static_cast<ULONG>(text.size());
      }
      // An empty Variant from ByteArray means that the allocation failed.
      return out.vt == (VT_ARRAY | VT_UI1) ? S_OK : E_OUTOFMEMORY;
    }
    return E_INVALIDARG;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// Makes the bytes of one message and also changes the command: the format, content type and
// content length are stored as parameters because they travel as headers. They therefore have to
// be in place before BuildHead runs.
HRESULT CZLSProtocolHttp::BuildMessage(IZLSProtocolCommand* command, Message& message) noexcept {
  try {
    const bool unicode = UnicodeValue() != VARIANT_FALSE;
    ULONG flags = 0;
    Variant flagValue;
    if (SUCCEEDED(GetParam(command, PRM_FLAGS, flagValue)) &&
        !zlsprotocol::IsEmptyValue(flagValue)) {
      Variant number;
      if (SUCCEEDED(VariantChangeType(&number, &flagValue, 0, VT_UI4))) flags = number.ulVal;
      if (unicode) {
        flags |= FLAG_UNICODE;
        PutParam(command, PRM_FLAGS, Variant(static_cast<LONG>(flags)));
      }
    }
    LONG format = 0;
    if (flags & FLAG_PERSISTCONTENT) {
      Variant persist;
      // The format is written into the command, not just used here, since the peer's Deliver reads
      // it to decode the body. A format set by the caller takes precedence over the protocol's
      // own.
      if (FAILED(GetParam(command, PRM_PERSISTFMT, persist)) ||
          zlsprotocol::IsEmptyValue(persist)) {
        PersistContentFormat own = PersistStream;
        get_PersistFormat(&own);
        PutParam(command, PRM_PERSISTFMT, Variant(static_cast<LONG>(own)));
      }
      Variant type;
      // Only an unset content type is filled in, so one chosen by the caller stays.
      if (SUCCEEDED(GetParam(command, PRM_CONTENTTYPE, type)) && type.vt == VT_EMPTY)
        PutParam(command, PRM_CONTENTTYPE, Variant(kHttpPersistContentType));
      Variant held;
      Variant number;
      if (SUCCEEDED(GetParam(command, PRM_PERSISTFMT, held)) &&
          SUCCEEDED(VariantChangeType(&number, &held, 0, VT_I4)))
        format = number.lVal;
    }

    Variant content;
    GetParam(command, PRM_CONTENT, content);
    message.content.Clear();
    if (!zlsprotocol::IsEmptyValue(content)) {
      ULONG length = 0;
      bool encoded = false;
      if (flags & FLAG_PERSISTCONTENT)
        encoded = SUCCEEDED(
            EncodeContent(content, format, (flags & FLAG_UNICODE) != 0, message.content, length));
      if (!encoded) {
        // Raw content leaves in its wire form, so its length is counted in
        // the bytes the peer receives whatever the stream's own settings.
        BYTE* bytes = nullptr;
        ULONG count = 0;
        Variant copy;
        if (FAILED(VariantCopy(&copy, &content))) return E_FAIL;
        const int converted =
            VariantToBytes(&copy, &bytes, &count, unicode ? TRUE : FALSE, 0xFFFFFFFFu);
        // The byte buffer is released on the failing path as well as after the copy into the
        // array.
        if (converted == kVariantBytesFailed) {
          CoTaskMemFree(bytes);
          return E_FAIL;
        }
        message.content = ByteArray(bytes, count);
        CoTaskMemFree(bytes);
        if (message.content.vt != (VT_ARRAY | VT_UI1)) return E_OUTOFMEMORY;
        length = count;
      }
      Variant counted;
      counted.vt = VT_UI4;
      counted.ulVal = length;
      // Counts the bytes of the encoded body. The receiving side takes exactly this many bytes
      // after the blank line, so a wrong number would shift the start of the next message.
      PutParam(command, PRM_CONTENTLEN, counted);
    }

    std::string head;
    const HRESULT hr = BuildHead(command, head);
    if (FAILED(hr)) return hr;
    // Content already in its byte form leaves with the head in one block:
    // the same bytes on the wire, one write for the stream.
    if (message.content.vt == (VT_ARRAY | VT_UI1) && message.content.parray) {
      const std::size_t bodySize =
          static_cast<std::size_t>(message.content.parray->rgsabound[0].cElements);
      void* body = nullptr;
      if (SUCCEEDED(SafeArrayAccessData(message.content.parray, &body))) {
        head.append(static_cast<const char*>(body), bodySize);
        SafeArrayUnaccessData(message.content.parray);
        // The content now sits behind the head; left in place it would be sent a second time. A
        // stream from EncodeContent has type VT_UNKNOWN, skips this block and stays separate.
        message.content.Clear();
      }
    }
    message.head = ByteArray(head.data(), head.size());
    return message.head.vt == (VT_ARRAY | VT_UI1) ? S_OK : E_OUTOFMEMORY;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// ---- Sending ---------------------------------------------------------------------------------

HRESULT CZLSProtocolHttp::Transmit(IZLSProtocolCommand* command,
                                   IZLSProtocolCommand** response) noexcept {
  // Built anew for each transmission, so credentials put into the command between two calls appear
  // in the second head.
  Message message;
  const HRESULT hr = BuildMessage(command, message);
  if (FAILED(hr)) return hr;
  return SendToSite(message.content, response, &message.head);
}

HRESULT CZLSProtocolHttp::SendHttpMessage(IZLSProtocolCommand* command,
                                          IZLSProtocolCommand** response) noexcept {
  LONG id = 0;
  HRESULT hr = command->get_CommandID(&id);
  if (FAILED(hr)) return hr;
  // A response is the end of an exchange, so no answer to it can be asked for.
  if (id == ZLPC_HTTP_SENDRESP && response) return E_INVALIDARG;

  // The first transmission carries no credentials; what the command or the
  // protocol holds answers a challenge.
  Variant server;
  Variant proxy;
  GetParam(command, PRM_AUTHORIZATION, server);
  GetParam(command, PRM_PROXY_AUTHORIZATION, proxy);
  PutParam(command, PRM_AUTHORIZATION, Variant());
  PutParam(command, PRM_PROXY_AUTHORIZATION, Variant());
  {
    CriticalSectionLock lock(ObjectLock());
    // Only an unset parameter falls back to the protocol's credentials; what the caller put into
    // the command has priority.
    if (server.vt == VT_EMPTY) VariantCopy(&server, &authorization_);
    if (proxy.vt == VT_EMPTY) VariantCopy(&proxy, &proxyAuthorization_);
  }

  if (id == ZLPC_HTTP_SENDRESP) {
    Message message;
    hr = BuildMessage(command, message);
    if (FAILED(hr)) return hr;
    {
      // The lock covers only the test and is released before sending, so a slow transmission does
      // not block the property methods.
      CriticalSectionLock lock(ObjectLock());
      if (!site_) return E_POINTER;
    }
    return SendToSite(message.content, nullptr, &message.head);
  }

  ComPtr<IZLSProtocolCommand> answer;
  // The status can be examined only if the caller asked for a response. Without that there is no
  // answer object, and the command goes out once.
  hr = Transmit(command, response ? answer.ReleaseAndGetAddressOf() : nullptr);
  if (FAILED(hr)) return hr;
  if (answer) {
    const LONG status = StatusOf(answer.Get());
    if (status == kUnauthorized || status == kProxyUnauthorized) {
      // A 401 comes from the server and a 407 from a proxy, and each is answered with its own
      // credentials. When none are held there is nothing to repeat the command with.
      const Variant& credentials = status == kUnauthorized ? server : proxy;
      if (zlsprotocol::IsEmptyValue(credentials)) return E_ACCESSDENIED;
      answer.Reset();
      // Only the header that was asked for is filled; the other stays cleared.
      PutParam(command, status == kUnauthorized ? PRM_AUTHORIZATION : PRM_PROXY_AUTHORIZATION,
               credentials);
      hr = Transmit(command, answer.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      if (!answer) return E_PENDING;
      const LONG again = StatusOf(answer.Get());
      // There is a single repeat. Another 401 or 407 means that the credentials were not accepted,
      // and trying them again would not change that.
      if (again == kUnauthorized || again == kProxyUnauthorized) return E_ACCESSDENIED;
    }
  }
  if (response) *response = answer.Detach();
  return S_OK;
}

// ---- Credentials -----------------------------------------------------------------------------

std::u16string CZLSProtocolHttp::MakeBasicCredentials(std::u16string_view user,
                                                      std::u16string_view password) {
  std::u16string joined(user);
  joined += u':';
  joined += password;
  const std::string bytes = platform::WideToAnsi(joined);
  std::u16string text = u"Basic ";
  text += platform::Base64EncodeWide(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return text;
}

// Undoes MakeBasicCredentials and lets Windows decide by a logon. S_OK means accepted; a failing
// logon returns the system's error, and text that cannot be taken apart returns E_FAIL without a
// logon attempt.
HRESULT CZLSProtocolHttp::CheckBasicLogon(const VARIANT& credentials) noexcept {
  try {
    if (credentials.vt != VT_BSTR) return E_UNEXPECTED;
    const std::u16string_view value = TextOf(credentials.bstrVal);
    // A value without the scheme word is refused rather than guessed at.
    const std::size_t scheme = value.find(u"Basic");
    if (scheme == std::u16string_view::npos) return E_FAIL;
    // Skips the five letters of the scheme word; the blanks around the token are removed next, so
    // only the Base64 text reaches the decoder.
    std::u16string_view token = value.substr(scheme + 5);
    while (!token.empty() && (token.front() == u' ' || token.front() == u'\t'))
      token.remove_prefix(1);
    while (!token.empty() && (token.back() == u' ' || token.back() == u'\t'))
      token.remove_suffix(1);
    std::vector<std::uint8_t> bytes;
    if (token.empty() || !platform::Base64Decode(token, bytes)) return E_FAIL;
    const std::u16string decoded = platform::AnsiToWide(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::fill(bytes.begin(), bytes.end(), 0);
    // The first colon separates the parts, so a password may contain colons: "a:b:c" is the name
    // "a" with the password "b:c".
    const std::size_t colon = decoded.find(u':');
    if (colon == std::u16string::npos) return E_FAIL;
    const std::u16string user = decoded.substr(0, colon);
    const std::u16string password = decoded.substr(colon + 1);
    HANDLE logon = nullptr;
    if (!LogonUserW(user.c_str(), nullptr, password.c_str(), LOGON32_LOGON_NETWORK,
                    LOGON32_PROVIDER_DEFAULT, &logon))
      return HRESULT_FROM_WIN32(GetLastError());
    // The logon only serves to test the password. Nothing runs under the token, so it is closed at
    // once.
    CloseHandle(logon);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// ---- Receiving -------------------------------------------------------------------------------

void CZLSProtocolHttp::OnProcessData(const BYTE* data, ULONG length, BSTR clientAddress) {
  if (!data || !length || !clientAddress) return;
  {
    CriticalSectionLock lock(ObjectLock());
    if (FAILED(reader_.Bind(clientAddress))) return;
  }
  // Called without the lock, because one arrival can complete several messages, and each is
  // checked and delivered, or answered with a refusal, before this returns.
  reader_.Append(data, length);
}

HRESULT CZLSProtocolHttp::AuthorizeReceived(IZLSProtocolCommand* command) noexcept {
  Variant status;
  if (SUCCEEDED(GetParam(command, PRM_STATUSCODE, status)) && !zlsprotocol::IsEmptyValue(status))
    return S_FALSE;  // a response is never examined
  // A copy taken under the lock, so the logon check and the sending of a refusal run without
  // holding it.
  LONG authentication = AuthNone;
  {
    CriticalSectionLock lock(ObjectLock());
    authentication = authentication_;
  }
  // Every request is checked: an earlier accepted one vouches for nothing.
  if (authentication != AuthBasic) return S_OK;
  Variant credentials;
  if (SUCCEEDED(GetParam(command, PRM_AUTHORIZATION, credentials)) &&
      !zlsprotocol::IsEmptyValue(credentials) && CheckBasicLogon(credentials) == S_OK)
    return S_OK;
  Bstr phrase(u"Access Denied");
  Bstr name(u"");
  // Runs inside the reader's Append. Authentication is AuthBasic at this point, so
  // SendHTTPResponse adds the challenge to the 401. Its own result is not used: the received
  // command is refused even if the answer cannot be sent.
  SendHTTPResponse(kUnauthorized, phrase.Get(), Variant(), Variant(), name.Get(), 0, Variant(),
                   nullptr);
  return E_ACCESSDENIED;
}

// ---- Persistence -----------------------------------------------------------------------------

HRESULT CZLSProtocolHttp::Save(ULONG flags, IUnknown* node) {
  return SaveXmlWithNamedItems(node, [&] { return Persist::Save(flags, node); });
}

HRESULT CZLSProtocolHttp::Load(ULONG flags, IUnknown* node) {
  return LoadXmlWithNamedItems(node, [&] {
    const HRESULT hr = Persist::Load(flags, node);
    // Loading writes the member directly and bypasses the test in put_Authentication, so an
    // unknown stored value is turned into AuthNone here. This also happens when loading failed, as
    // it may have set the member before that.
    if (authentication_ != AuthNone && authentication_ != AuthBasic) authentication_ = AuthNone;
    return hr;
  });
}

HRESULT CZLSProtocolHttp::Save(IStream* stream, BOOL clearDirty) {
  return SaveStreamWithNamedItems(stream, [&] { return Persist::Save(stream, clearDirty); });
}

HRESULT CZLSProtocolHttp::Load(IStream* stream) {
  return LoadStreamWithNamedItems(stream, [&] {
    const HRESULT hr = Persist::Load(stream);
    // The stream form needs the same correction as the XML form, and the result of the load is
    // still passed on unchanged.
    if (authentication_ != AuthNone && authentication_ != AuthBasic) authentication_ = AuthNone;
    return hr;
  });
}
