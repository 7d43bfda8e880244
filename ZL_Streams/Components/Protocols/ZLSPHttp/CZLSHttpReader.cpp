/*
 * Turns the bytes of successive arrivals into HTTP commands and passes the finished ones to the
 * protocol object. Append feeds Consume, which sends head bytes singly to HeadByte and copies body
 * bytes in blocks; a blank line triggers ParseHead, and Complete clones the assembled command, has
 * it checked and calls Deliver. One command object is reused from message to message, while the
 * buffer and the two lengths record how far the current message has come. Bind has to succeed
 * before Append, which otherwise ignores its data.
 */
#include "CZLSHttpReader.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string_view>

#include "CZLSProtocolHttp.h"
#include "HttpCommandTable.h"
#include "StreamPersistence.h"
#include "VariantXml.h"
#include "XmlFiles.h"
#include "platform/bstr.h"
#include "platform/codepage.h"
#include "platform/conversions.h"
#include "platform/log.h"
#include "platform/stream.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

struct StartWord {
  std::string_view word;
  LONG kind;
};
constexpr StartWord kStartWords[] = {{"HTTP", ZLPC_HTTP_SENDRESP},
                                     {"GET", ZLPC_HTTP_SENDGET},
                                     {"HEAD", ZLPC_HTTP_SENDHEAD},
                                     {"PUT", ZLPC_HTTP_SENDPUT},
                                     {"POST", ZLPC_HTTP_SENDPOST}};

// The blank line that closes a head may use any of these line ends. HeadByte compares them with
// the end of the buffer when a CR or LF arrives.
constexpr std::string_view kEndMarks[] = {"\r\n\r\n", "\n\n", "\r\r"};

// Persisted content may name no class: whatever a peer's bytes ask to be
// created is refused.
constexpr CZLAllowedClasses kNoClasses{};

ULONGLONG SteadyMilliseconds() {
  return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
}

// Shared by all readers. SetClockForTesting stores the steady clock in place of null, so the
// pointer can be called without a check.
std::atomic<CZLSHttpReader::Clock> g_clock{&SteadyMilliseconds};

// The start word a header name stands for: a four-letter word matches the
// name's first four characters (so "HEADER-X" begins a HEAD message), a
// shorter one the whole name; -1 when none.
LONG StartKind(std::string_view name) {
  for (const StartWord& start : kStartWords) {
    const std::size_t length = std::min<std::size_t>(4, start.word.size());
    if (name.size() < length || name.substr(0, length) != start.word.substr(0, length)) continue;
    if (length == 4 || name.size() == length) return start.kind;
  }
  return -1;
}

// Types a peer may name with "|vt": plain values only.
bool IsScalarType(VARTYPE type) {
  switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_ERROR:
    case VT_BOOL:
    case VT_DECIMAL:
      return true;
    default:
      return false;
  }
}

// A header value as the row's type (or the type after its last bar).
Variant ConvertValue(std::string_view text, VARTYPE type) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Without a fixed type, the number after the last bar gives the VARTYPE, in the form BuildHead
  // writes. "12|3" becomes the VT_I4 value 12, since 3 is VT_I4; "a|b|8" is cut at its last bar
  // only and stays the text "a|b". If no digits follow a bar, the whole text is kept.
  if (type == VT_VARIANT) {
    const std::size_t bar = text.rfind('|');
    if (bar != std::string_view::npos) {
      const std::string_view number = text.substr(bar + 1);
      unsigned long named = 0;
      bool digits = !number.empty() && number.size() <= 5;
      for (char c : number) {
        if (c < '0' || c > '9')
          digits = false;
        else
          named = named * 10 + static_cast<unsigned long>(c - '0');
      }
      if (digits) {
        // A type a peer names takes effect for plain values only; any
        // other stays text.
        type = IsScalarType(static_cast<VARTYPE>(named)) ? static_cast<VARTYPE>(named) : VT_BSTR;
        text = text.substr(0, bar);
      }
    }
  }
  Variant value(platform::AnsiToWide(text));
  // Text that does not convert is no error: the header then keeps its string value.
  if (type != VT_BSTR && type != VT_VARIANT) {
    Variant converted;
    if (SUCCEEDED(VariantChangeType(&converted, &value, 0, type))) return converted;
  }
  return value;
}

// An empty Variant tells the caller that no array could be allocated. A count of 0 gives an array
// without elements, which is a different result.
Variant ByteArray(const BYTE* bytes, std::size_t count) {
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

// The counterpart of CZLSProtocolHttp::EncodeContent. A format other than the two handled here
// fails, and Deliver then gives up the message instead of passing on undecoded bytes.
HRESULT DecodeContent(const std::vector<BYTE>& body, ULONG format, bool wide, Variant& value) {
  if (format == PersistStream) {
    ComPtr<IStream> stream;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = stream->Write(body.data(), static_cast<ULONG>(body.size()), &written);
    // A stream may report success after taking fewer bytes than offered; decoding would then run
    // on a cut record.
    if (FAILED(hr) || written < body.size()) return E_FAIL;
    LARGE_INTEGER zero{};
    hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    // The type leads; an object's record follows it, while a plain value's
    // and an array's records carry the type themselves.
    VARTYPE type = VT_EMPTY;
    ULONG read = 0;
    hr = stream->Read(&type, sizeof type, &read);
    if (FAILED(hr) || read != sizeof type) return E_FAIL;
    if (type == VT_UNKNOWN || type == VT_DISPATCH) {
      ComPtr<IUnknown> object;
      hr = ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream.Get(), &kNoClasses);
      if (FAILED(hr)) return hr;
      value = Variant(object.Get());
      return S_OK;
    }
    hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    return ReadPropertyFromStream(nullptr, 0, stream.Get(), FALSE, type, value.Out(), &kNoClasses);
  }
  if (format == PersistXML) {
    std::u16string text;
    if (wide) {
      // Two bytes make one character, so a body of 7 bytes gives 3 characters and its last byte is
      // ignored.
      text.resize(body.size() / 2);
      std::memcpy(text.data(), body.data(), text.size() * sizeof(char16_t));
    } else {
      text = platform::AnsiToWide(
          std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    }
    ComPtr<IXMLDOMDocument2> document;
    HRESULT hr = CreateXmlDocument(document.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    hr = document->loadXML(Bstr(text).Get(), &loaded);
    if (FAILED(hr) || loaded != VARIANT_TRUE) return E_FAIL;
    ComPtr<IXMLDOMNode> first;
    // The first child is the persisted value itself, because EncodeContent writes the xml of a
    // single element with no declaration in front of it.
    hr = document->get_firstChild(first.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !first) return E_FAIL;
    hr = LoadVariantFromXml(0, first.Get(), value.Out(), &kNoClasses);
    return FAILED(hr) ? hr : S_OK;
  }
  return E_INVALIDARG;
}

}  // namespace

void CZLSHttpReader::SetClockForTesting(Clock clock) noexcept {
  g_clock.store(clock ? clock : &SteadyMilliseconds);
}

CZLSHttpReader::CZLSHttpReader(CZLSProtocolHttp& protocol) noexcept
    : protocol_(protocol), lastArrival_(g_clock.load()()) {}

HRESULT CZLSHttpReader::Bind(BSTR address) noexcept {
  if (!address) return E_POINTER;
  try {
    // The command is made once and kept. Its kind here is only a starting value: ParseLine calls
    // InitCommand with the real kind at a start line.
    if (!command_) {
      HRESULT hr = protocol_.CreateCommand(ZLPC_HTTP_SENDRESP, command_.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      if (!command_) return E_FAIL;
    }
    // The address of the arrival that begins a message is the message's.
    if (!buffer_.empty()) return S_OK;
    const std::u16string_view text(address, SysStringLen(address));
    // Splitting at the last colon keeps colons that belong to the host: "a:b:80" gives host "a:b"
    // and port 80.
    const std::size_t colon = text.rfind(u':');
    peerHost_.clear();
    peerPort_ = -1;
    if (colon != std::u16string_view::npos) {
      peerHost_ = std::u16string(text.substr(0, colon));
      LONG port = 0;
      bool digits = colon + 1 < text.size() && text.size() - colon - 1 <= 5;
      for (char16_t c : text.substr(colon + 1)) {
        if (c < u'0' || c > u'9')
          digits = false;
        else
          port = port * 10 + (c - u'0');
      }
      if (digits) peerPort_ = port;
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// With both lengths at 0 the next byte goes to HeadByte as the first of a new message, and kind_ 0
// means that no start line has been read. The command keeps its old parameters until InitCommand
// clears them at the next start line.
void CZLSHttpReader::Reset() noexcept {
  buffer_.clear();
  contentLength_ = 0;
  headLength_ = 0;
  kind_ = 0;
}

void CZLSHttpReader::Drop(const char* why) {
  platform::PlatformLog(platform::LogLevel::Warning,
                        std::string("HTTP protocol: a message was dropped: ") + why);
  Reset();
}

void CZLSHttpReader::Append(const BYTE* data, ULONG length) noexcept {
  if (!command_ || !data || !length) return;
  // With a time-out of 5000 and the last arrival at 1000, an arrival at 6000 discards the partial
  // message, and one at 5999 still continues it.
  LONG timeout = 0;
  if (FAILED(protocol_.get_AbortTimeout(&timeout))) return;
  const ULONGLONG now = g_clock.load()();
  // A negative time-out never drops; 0 keeps only messages that arrive whole.
  if (!buffer_.empty() &&
      now - lastArrival_ >= static_cast<ULONGLONG>(static_cast<LONGLONG>(timeout)))
    Reset();
  lastArrival_ = now;
  try {
    Consume(data, length);
  } catch (...) {
    Reset();
  }
  // Taken again after the work, so that time spent checking and delivering a message does not
  // count as silence of the peer.
  lastArrival_ = g_clock.load()();
}

// Takes the head byte by byte, as its end is not known beforehand, and the body in blocks. With a
// head of 60 bytes and a body of 10, wanted is 70: an arrival bringing 4 body bytes leaves 6
// missing, and a following one of 9 bytes gives 6 to this message. Complete then resets the
// lengths, so the last 3 start the next message.
void CZLSHttpReader::Consume(const BYTE* data, ULONG length) {
  ULONG at = 0;
  while (at < length) {
    if (contentLength_ == 0 || headLength_ == 0) {
      HeadByte(data[at++]);
      continue;
    }
    const std::size_t wanted = static_cast<std::size_t>(headLength_) + contentLength_;
    const std::size_t missing = wanted - buffer_.size();
    const std::size_t block = std::min<std::size_t>(missing, length - at);
    buffer_.insert(buffer_.end(), data + at, data + at + block);
    at += static_cast<ULONG>(block);
    if (buffer_.size() == wanted) Complete();
  }
}

// Adds one byte and decides whether a message begins, goes on or has its whole head. Over the
// first four bytes the buffer must fit a start word: "P" fits PUT and POST, while "PX" fits none
// and is cleared, the X included. Stray line breaks between messages are skipped in this way.
void CZLSHttpReader::HeadByte(BYTE byte) {
  buffer_.push_back(byte);
  if (buffer_.size() <= 4) {
    const std::string_view held(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
    bool begins = false;
    for (const StartWord& start : kStartWords) {
      const std::size_t length = std::min(start.word.size(), held.size());
      if (held.substr(0, length) == start.word.substr(0, length)) begins = true;
    }
    if (!begins) Reset();
    return;
  }
  if (headLength_ != 0) return;
  // A head of exactly kMaxHttpHead bytes still passes; the byte after that drops the message.
  if (buffer_.size() > kMaxHttpHead) {
    Drop("its head is longer than the limit");
    return;
  }
  if (byte != '\r' && byte != '\n') return;
  const std::string_view held(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
  for (std::string_view mark : kEndMarks) {
    if (held.size() >= mark.size() && held.substr(held.size() - mark.size()) == mark) {
      headLength_ = static_cast<ULONG>(buffer_.size());
      const HRESULT hr = ParseHead();
      if (FAILED(hr)) {
        if (hr == E_OUTOFMEMORY)
          Drop("its announced length is above the limit");
        else
          Reset();
        return;
      }
      // Without an announced body the message ends at the blank line, since no further byte would
      // come to trigger Complete.
      if (contentLength_ == 0) Complete();
      return;
    }
  }
}

// Splits the head into lines and has ParseLine store them in the command. A run of CR and LF
// counts as one break, so the closing blank line yields no line of its own. One failing line fails
// the whole message, as does a head without a start line.
HRESULT CZLSHttpReader::ParseHead() {
  contentLength_ = 0;
  kind_ = 0;
  std::string head(reinterpret_cast<const char*>(buffer_.data()), headLength_ - 1);
  std::size_t at = 0;
  while (at < head.size()) {
    const std::size_t end = head.find_first_of("\r\n", at);
    const std::string line =
        head.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) {
      const HRESULT hr = ParseLine(line);
      if (FAILED(hr)) return hr;
    }
    if (end == std::string::npos) break;
    at = head.find_first_not_of("\r\n", end);
    if (at == std::string::npos) break;
  }
  if (kind_ == 0) return E_FAIL;
  if (kind_ == ZLPC_HTTP_SENDRESP) {
    Variant code;
    Variant phrase;
    if (FAILED(command_->get_Params(Variant(LONG(PRM_STATUSCODE)), code.Out())) ||
        FAILED(command_->get_Params(Variant(LONG(PRM_STATUSPHRASE)), phrase.Out())) ||
        zlsprotocol::IsEmptyValue(code) || zlsprotocol::IsEmptyValue(phrase))
      return E_FAIL;
  }
  return S_OK;
}

HRESULT CZLSHttpReader::ParseLine(const std::string& line) {
  // One rule splits both kinds of line: "GET /x HTTP/1.0" gives the name "GET" and "Host: a" the
  // name "Host". A line that begins with a separator, or has nothing after it, is refused.
  const std::size_t nameEnd = line.find_first_of(" \t\r\n:");
  if (nameEnd == 0 || nameEnd == std::string::npos || nameEnd + 1 >= line.size())
    return E_INVALIDARG;
  const std::string name = line.substr(0, nameEnd);
  const std::string value = line.substr(nameEnd + 1);

  const LONG start = StartKind(name);
  if (start >= 0) {
    kind_ = start;
    contentLength_ = 0;
    // Clears what the previous message left in the reused command and sets the defaults for this
    // kind.
    HRESULT hr = protocol_.InitCommand(kind_, command_.Get());
    if (FAILED(hr)) return hr;
    if (kind_ == ZLPC_HTTP_SENDRESP) {
      // "HTTP/1.0 404 Not Found" arrives here as "404 Not Found" and gives code 404 and phrase
      // "Not Found". At most nine digits are read, so the sum stays below the limit of a LONG.
      // Without a phrase the one set by InitCommand remains.
      std::size_t at = value.find_first_not_of(" \t");
      if (at == std::string::npos) at = value.size();
      LONG code = 0;
      std::size_t digits = at;
      while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9' &&
             digits - at < 9)
        code = code * 10 + (value[digits++] - '0');
      command_->put_Params(Variant(LONG(PRM_STATUSCODE)), Variant(code));
      const std::size_t phrase = value.find_first_not_of(' ', digits);
      if (phrase != std::string::npos)
        command_->put_Params(Variant(LONG(PRM_STATUSPHRASE)),
                             Variant(platform::AnsiToWide(std::string_view(value).substr(phrase))));
    }
    return S_OK;
  }
  // A header ahead of the start line has no initialized command to go into.
  if (kind_ == 0) return E_INVALIDARG;

  const std::u16string wideName = platform::AnsiToWide(name);
  const LONG index = FindHttpParam(wideName);
  if (index < 0) return command_->put_Params(Variant(wideName), ConvertValue(value, VT_VARIANT));
  const HttpParamRow& row = HttpParams()[static_cast<std::size_t>(index)];
  if (index == PRM_CONTENTLEN) {
    // Read straight from the text: the limit is checked before anything is
    // taken for the body.
    std::string_view text(value);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // Ten digits are enough for the largest 32-bit length, 4294967295, and cannot overflow the
    // 64-bit sum below.
    if (text.empty() || text.size() > 10) return E_INVALIDARG;
    ULONGLONG length = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return E_INVALIDARG;
      length = length * 10 + static_cast<ULONGLONG>(c - '0');
    }
    if (length > 0xFFFFFFFFull) return E_INVALIDARG;
    // This code makes HeadByte log the drop. A length equal to the limit is still accepted.
    if (length > kMaxHttpContent) return E_OUTOFMEMORY;
    contentLength_ = static_cast<ULONG>(length);
    Variant counted;
    counted.vt = VT_UI4;
    counted.ulVal = contentLength_;
    command_->put_Params(Variant(LONG(index)), counted);
  } else {
    command_->put_Params(Variant(LONG(index)), ConvertValue(value, row.type));
  }
  return command_->SetParamName(index, Bstr(row.name).Get());
}

void CZLSHttpReader::Complete() {
  // Taken out first, so the check and the delivery run with the reader
  // ready for the next message.
  const LONG kind = kind_;
  // Body and packet are copied here because Reset empties the buffer they come from.
  std::vector<BYTE> body(buffer_.begin() + headLength_, buffer_.end());
  std::vector<BYTE> whole;
  if (protocol_.PacketsEnabled()) whole = buffer_;
  ComPtr<IZLSProtocolCommand> clone;
  // The receiver gets a clone, as the reader fills its own command again for the next message.
  const HRESULT cloned = command_->Clone(clone.ReleaseAndGetAddressOf());
  Reset();
  if (FAILED(cloned) || !clone) return;
  if (FAILED(protocol_.AuthorizeReceived(clone.Get()))) return;
  if (!whole.empty()) clone->put_Packet(ByteArray(whole.data(), whole.size()));
  Deliver(clone.Get(), kind, body);
}

// Turns the body into the content parameter, adds the peer's address and hands the command over.
// The flags among the headers choose the form: with FLAG_PERSISTCONTENT the body is decoded,
// otherwise, or when the flags do not read as a number, it is passed on as a byte array.
HRESULT CZLSHttpReader::Deliver(IZLSProtocolCommand* command, LONG kind,
                                const std::vector<BYTE>& body) {
  if (!body.empty()) {
    ULONG flags = 0;
    Variant flagValue;
    command->get_Params(Variant(LONG(PRM_FLAGS)), flagValue.Out());
    Variant number;
    const bool readable = zlsprotocol::IsEmptyValue(flagValue) ||
                          SUCCEEDED(VariantChangeType(&number, &flagValue, 0, VT_UI4));
    if (readable && !zlsprotocol::IsEmptyValue(flagValue)) flags = number.ulVal;
    Variant content;
    if (readable && (flags & FLAG_PERSISTCONTENT)) {
      Variant format;
      Variant formatNumber;
      command->get_Params(Variant(LONG(PRM_PERSISTFMT)), format.Out());
      if (zlsprotocol::IsEmptyValue(format) ||
          FAILED(VariantChangeType(&formatNumber, &format, 0, VT_UI4)))
        return E_FAIL;
      const HRESULT hr =
          DecodeContent(body, formatNumber.ulVal, (flags & FLAG_UNICODE) != 0, content);
      if (FAILED(hr)) return hr;
    } else {
      content = ByteArray(body.data(), body.size());
    }
    command->put_Params(Variant(LONG(PRM_CONTENT)), content);
  }
  command->SetParamName(PRM_CONTENT, Bstr(u"Content").Get());
  // Written after the headers were parsed, so the address from Bind replaces anything already held
  // at these two positions.
  command->put_Params(Variant(LONG(PRM_CLIENTADDR)), Variant(peerHost_));
  command->put_Params(Variant(LONG(PRM_CLIENTPORT)), Variant(peerPort_));
  return protocol_.DeliverReceived(kind, command);
}
