/*
 * Turns a URL typed by a caller into checked parts and back into text for the wire. CrackInetUrl
 * first rewrites the input as ASCII, lets libcurl split it, then validates each part, decodes the
 * path and has EncodeWirePath escape it again in one uniform way. WireUrl joins those parts into a
 * request URL, so it expects an InetUrl that CrackInetUrl has filled. UrlWithoutUserInfo works on
 * the raw text alone and needs no prior parsing.
 */
#include "InetUrl.h"

#include <curl/curl.h>

#include <memory>

#include "platform/codepage.h"
#include "platform/internet.h"
#include "platform/unicode.h"

namespace {

// Longest host or path accepted, in UTF-16 units, leaving one place below the limit for a
// terminator.
constexpr size_t kMaxPart = INTERNET_MAX_URL_LENGTH - 1;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Owns a string returned by curl_url_get, which must be released with curl_free; a part that was
// never fetched stays null, which curl_free accepts.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }

// Percent-decodes `encoded`, each escape one byte, the bytes read as
// Windows-1252.
std::u16string Decode(std::string_view encoded) {
  std::u16string out;
  out.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(encoded[i]);
    // A "%" without two hex digits after it is kept as a literal character, so "100%" stays as it
    // is and EncodeWirePath later sends "100%25".
    if (byte == '%' && i + 2 < encoded.size() + 0 && HexValue(encoded[i + 1]) >= 0 &&
        HexValue(encoded[i + 2]) >= 0) {
      byte = static_cast<unsigned char>(HexValue(encoded[i + 1]) * 16 + HexValue(encoded[i + 2]));
      i += 2;
    }
    out.push_back(platform::AnsiByteToWide(byte));
  }
  return out;
}

}  // namespace

// Expects decoded text: "%" is not in the plain set, so an escape passed in would be escaped
// twice, "%20" becoming "%2520". "?" is plain, which keeps the query separator intact. On false,
// `wire` holds only the part encoded so far.
bool EncodeWirePath(std::u16string_view path, std::string& wire) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  wire.clear();
  for (char16_t c : path) {
    const int byte = platform::WideToAnsiByte(c);
    if (byte < 0) return false;
    const auto b = static_cast<unsigned char>(byte);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       std::string_view("-._~/:@!$&'()*+,;=?").find(static_cast<char>(b)) !=
                           std::string_view::npos;
    if (plain) {
      wire.push_back(static_cast<char>(b));
    } else {
      wire.push_back('%');
      wire.push_back(kHex[b >> 4]);
      wire.push_back(kHex[b & 15]);
    }
  }
  return true;
}

HRESULT CrackInetUrl(std::u16string_view url, InetUrl& cracked) {
  // Spaces count as "%20", "\" after the scheme as "/", and any other
  // character outside ASCII travels as its Windows-1252 escape, so that
  // libcurl's parser sees plain ASCII.
  const size_t schemeEnd = url.find(u"://");
  if (url.empty() || schemeEnd == std::u16string_view::npos) return E_INVALIDARG;
  std::string text;
  for (size_t i = 0; i < url.size(); ++i) {
    const char16_t c = url[i];
    // Catches raw control characters only; escaped ones such as "%0D" show up after decoding and
    // are tested there.
    if (IsControl(c)) return E_INVALIDARG;
    if (c == u' ') {
      text += "%20";
    } else if (c == u'\\' && i > schemeEnd) {
      text += '/';
    } else if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      const int byte = platform::WideToAnsiByte(c);
      if (byte < 0) return E_INVALIDARG;
      static constexpr char kHex[] = "0123456789ABCDEF";
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    }
  }

  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return E_OUTOFMEMORY;
  // The flag lets libcurl parse schemes it was not built to support; the comparison below then
  // narrows them to http and ftp.
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return E_INVALIDARG;

  CurlText scheme, host, port, path, query;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK)
    return E_INVALIDARG;
  const std::string schemeText = scheme.text;
  InetUrl result;
  WORD defaultPort = 0;
  if (schemeText == "http") {
    result.service = INTERNET_SERVICE_HTTP;
    defaultPort = INTERNET_DEFAULT_HTTP_PORT;
  } else if (schemeText == "ftp") {
    result.service = INTERNET_SERVICE_FTP;
    defaultPort = INTERNET_DEFAULT_FTP_PORT;
  } else {
    return E_INVALIDARG;
  }
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host.text, CURLU_URLDECODE) != CURLUE_OK ||
      !*host.text)
    return E_INVALIDARG;
  const std::string hostText = host.text;
  // Runs on the decoded host, so "%20" or "%0A" inside it is refused too. The cast keeps bytes
  // from 0x80 up from looking negative and failing the test.
  for (char c : hostText)
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F) return E_INVALIDARG;
  result.host = platform::Utf8ToUtf16(hostText);
  if (result.host.size() > kMaxPart) return E_UNEXPECTED;

  const CURLUcode portResult = curl_url_get(parsed.get(), CURLUPART_PORT, &port.text, 0);
  if (portResult == CURLUE_OK) {
    const std::string portText = port.text;
    unsigned long value = 0;
    for (char c : portText) {
      // Testing `value` before multiplying bounds it at 655359, so a long run of digits cannot
      // wrap round into the valid range.
      if (c < '0' || c > '9' || value > 65535) return E_INVALIDARG;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (portText.empty() || value < 1 || value > 65535) return E_INVALIDARG;
    result.port = static_cast<WORD>(value);
    result.portNamed = true;
  } else if (portResult == CURLUE_NO_PORT) {
    result.port = defaultPort;
  } else {
    return E_INVALIDARG;
  }

  std::string encoded;
  if (curl_url_get(parsed.get(), CURLUPART_PATH, &path.text, 0) == CURLUE_OK) encoded = path.text;
  if (encoded.empty()) encoded = "/";
  // Path and query are joined before decoding, so `path` and `wirePath` carry both. The fragment
  // is never fetched and is thereby dropped.
  if (curl_url_get(parsed.get(), CURLUPART_QUERY, &query.text, 0) == CURLUE_OK)
    encoded += std::string("?") + query.text;
  result.path = Decode(encoded);
  for (char16_t c : result.path)
    if (IsControl(c)) return E_INVALIDARG;
  if (result.path.size() > kMaxPart) return E_UNEXPECTED;
  if (!EncodeWirePath(result.path, result.wirePath)) return E_INVALIDARG;
  // Assigned only once every check has passed, so a failed call leaves the caller's `cracked`
  // untouched.
  cracked = std::move(result);
  return S_OK;
}

std::string WireUrl(const InetUrl& url) {
  std::string host = platform::Utf16ToUtf8(url.host);
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return std::string(url.service == INTERNET_SERVICE_FTP ? "ftp://" : "http://") + host + ":" +
         std::to_string(url.port) + url.wirePath;
}

std::u16string UrlWithoutUserInfo(std::u16string_view url) {
  const size_t schemeEnd = url.find(u"://");
  if (schemeEnd == std::u16string_view::npos) return std::u16string(url);
  const size_t hostStart = schemeEnd + 3;
  size_t authorityEnd = url.find_first_of(u"/\\?#", hostStart);
  if (authorityEnd == std::u16string_view::npos) authorityEnd = url.size();
  const size_t at = url.substr(hostStart, authorityEnd - hostStart).rfind(u'@');
  if (at == std::u16string_view::npos) return std::u16string(url);
  std::u16string shown(url.substr(0, hostStart));
  shown.append(url.substr(hostStart + at + 1));
  return shown;
}
