// The URL forms of the internet client: an "http://" or "ftp://" address
// cracked into service, host, port and a decoded path, and that path encoded
// back for the wire.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

struct InetUrl {
  DWORD service = 0;  // INTERNET_SERVICE_FTP or INTERNET_SERVICE_HTTP
  std::u16string host;
  WORD port = 0;
  bool portNamed = false;
  // Path and query, percent-escapes decoded as Windows-1252 bytes; "/" when
  // the URL names none. Never holds a control character.
  std::u16string path;
  // The path encoded back: Windows-1252 bytes, everything outside the
  // unreserved and path characters as "%XX".
  std::string wirePath;
};

// E_INVALIDARG for text that is no http or ftp URL (https included), a port
// outside 1-65535, a control character or a character Windows-1252 cannot
// carry in the path; E_UNEXPECTED for a host or path over 2083 characters.
// The URL's user-info is read past and never kept.
HRESULT CrackInetUrl(std::u16string_view url, InetUrl& cracked);

// The path encoded for the wire, or false when a character has no
// Windows-1252 byte.
bool EncodeWirePath(std::u16string_view path, std::string& wire);

// "scheme://host:port" + wire path: the address a request goes to, with no
// user-info, fit for logs and error texts.
std::string WireUrl(const InetUrl& url);

// `url` as it may be shown: a "scheme://user:password@host/..." address
// without its user-info ("scheme://host/..."); any other text unchanged.
// The authority ends at the first "/", "\", "?" or "#" after "://"; its
// user-info runs to the last "@" before that.
std::u16string UrlWithoutUserInfo(std::u16string_view url);
