/*
 * Supplies constant lookup data for building and reading HTTP messages: a table of header
 * parameters and a table of commands. A header name is turned into a parameter index by scanning
 * the first table, and the row position itself is the answer, so row order is part of the
 * contract. A command id is turned into its method word by a separate switch, which has to be kept
 * in step with the command table by hand. Everything here is constant, so the functions share no
 * changing state and can be called in any order.
 */
#include "HttpCommandTable.h"

#include <array>

#include "Zls.h"
#include "platform/wstring.h"

namespace {

// A row's position is its parameter index, counted from 0: "ServerObject" is 0, "Host" is 5 and
// "StatusCode" is 6. Inserting, removing or moving a row renumbers those after it, so the
// enumeration has to change with it.
constexpr HttpParamRow kParams[] = {
    {u"ServerObject", VT_BSTR},
    {u"PersistFormat", VT_I4},
    {u"Content-Type", VT_BSTR},
    {u"User-Agent", VT_BSTR},
    {u"Pragma", VT_BSTR},
    {u"Host", VT_BSTR},
    {u"StatusCode", VT_I4},
    {u"StatusPhrase", VT_BSTR},
    {u"Name", VT_BSTR},
    {u"SourceID", VT_VARIANT},
    {u"DestID", VT_VARIANT},
    {u"Authorization", VT_BSTR},
    {u"Proxy-Authorization", VT_BSTR},
    {u"Content-Length", VT_I4},
    {u"Content", VT_VARIANT},
    {u"ClientAddr", VT_BSTR},
    {u"ClientPort", VT_I4},
    {u"Zan-Flags", VT_UI4},
    {u"WWW-Authenticate", VT_BSTR},
    {u"Proxy-Authenticate", VT_BSTR},
    {u"Cookie", VT_UI4},
    {u"Accept-Encoding", VT_BSTR},
    {u"Accept-Language", VT_BSTR},
    {u"Accept-Ranges", VT_BSTR},
    {u"Age", VT_BSTR},
    {u"Allow", VT_BSTR},
    {u"Cache-Control", VT_BSTR},
    {u"Connection", VT_BSTR},
    {u"Content-Encoding", VT_BSTR},
    {u"Content-Language", VT_BSTR},
    {u"Content-Location", VT_BSTR},
    {u"Content-MD5", VT_BSTR},
    {u"Content-Range", VT_BSTR},
    {u"Date", VT_BSTR},
    {u"ETag", VT_BSTR},
    {u"Expect", VT_BSTR},
    {u"Expires", VT_BSTR},
    {u"From", VT_BSTR},
    {u"If-Match", VT_BSTR},
    {u"If-Modified-Since", VT_BSTR},
    {u"If-None-Match", VT_BSTR},
    {u"If-Range", VT_BSTR},
    {u"If-Unmodified-Since", VT_BSTR},
    {u"Last-Modified", VT_BSTR},
    {u"Location", VT_BSTR},
    {u"Max-Forwards", VT_BSTR},
    {u"Range", VT_BSTR},
    {u"Referer", VT_BSTR},
    {u"Retry-After", VT_BSTR},
    {u"Server", VT_BSTR},
    {u"TE", VT_BSTR},
    {u"Trailer", VT_BSTR},
    {u"Transfer-Encoding", VT_BSTR},
    {u"Upgrade", VT_BSTR},
    {u"Vary", VT_BSTR},
    {u"Via", VT_BSTR},
    {u"Warning", VT_BSTR},
    {u"Reserved1", VT_BSTR},
    {u"Reserved2", VT_BSTR},
    {u"Reserved3", VT_BSTR},
    {u"Reserved4", VT_BSTR},
    {u"Reserved5", VT_BSTR},
    {u"Reserved6", VT_BSTR},
    {u"Reserved7", VT_BSTR},
    {u"Reserved8", VT_BSTR},
    {u"Reserved9", VT_BSTR},
    {u"Reserved10", VT_BSTR},
    {u"Reserved11", VT_BSTR},
    {u"Reserved12", VT_BSTR},
    {u"Reserved13", VT_BSTR},
    {u"Reserved14", VT_BSTR},
    {u"User1", VT_BSTR},
    {u"User2", VT_BSTR},
    {u"User3", VT_BSTR},
    {u"User4", VT_BSTR},
    {u"User5", VT_BSTR},
    {u"User6", VT_BSTR},
    {u"User7", VT_BSTR},
    {u"User8", VT_BSTR},
    {u"User9", VT_BSTR},
    {u"User10", VT_BSTR},
    {u"UserVar1", VT_VARIANT},
    {u"UserVar2", VT_VARIANT},
    {u"UserVar3", VT_VARIANT},
    {u"UserVar4", VT_VARIANT},
    {u"UserVar5", VT_VARIANT},
    {u"UserVar6", VT_VARIANT},
    {u"UserVar7", VT_VARIANT},
    {u"UserVar8", VT_VARIANT},
    {u"UserVar9", VT_VARIANT},
    {u"UserVar10", VT_VARIANT},
};
// These two checks catch a missing or surplus row at compile time. Two rows that have changed
// places still pass, so the order has to be checked by eye.
static_assert(std::size(kParams) == kHttpParamCount);
static_assert(PRM_CNT_HEADERTYPES == kHttpParamCount);

constexpr ZLSCommandInfo kCommands[] = {
    {ZLPC_HTTP_SENDRESP, u"Send Response", u"Sends an HTTP Response message.", 0},
    {ZLPC_HTTP_SENDGET, u"Send GET", u"Sends an HTTP GET message.", 0},
    {ZLPC_HTTP_SENDHEAD, u"Send HEAD", u"Sends an HTTP HEAD message.", 0},
    {ZLPC_HTTP_SENDPUT, u"Send PUT", u"Sends an HTTP PUT message.", 0},
    {ZLPC_HTTP_SENDPOST, u"Send POST", u"Sends an HTTP POST message.", 0},
};

}  // namespace

std::span<const HttpParamRow> HttpParams() noexcept { return kParams; }

LONG FindHttpParam(std::u16string_view name) noexcept {
  // No row has an empty name, so an empty header name runs through the whole table and gives -1.
  for (LONG i = 0; i < kHttpParamCount; ++i)
    if (platform::EqualsAsciiNoCase(name, kParams[i].name)) return i;
  return -1;
}

const ZLSCommandInfo* HttpCommandInfo(ULONG* count) noexcept {
  // The count is optional: a caller that passes null still gets the records.
  if (count) *count = static_cast<ULONG>(std::size(kCommands));
  return kCommands;
}

const char* HttpMethodWord(LONG commandId) noexcept {
  switch (commandId) {
    case ZLPC_HTTP_SENDGET:
      return "GET";
    case ZLPC_HTTP_SENDHEAD:
      return "HEAD";
    case ZLPC_HTTP_SENDPUT:
      return "PUT";
    case ZLPC_HTTP_SENDPOST:
      return "POST";
    // ZLPC_HTTP_SENDRESP lands here too, since a response opens with a status line and has no
    // method word.
    default:
      return nullptr;
  }
}
