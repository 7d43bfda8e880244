// The HTTP protocol's vocabulary: its five commands, the 91 parameters every
// command carries (the index of a row is its _ZLSPHttpParams value, the name
// is also the header name on the wire) and the constants it writes.
#pragma once

#include <span>
#include <string_view>

#include "ZLSCommandInfo.h"
#include "platform/oleauto.h"
#include "platform/types.h"

// The object path of a request, the realm of a challenge, the protocol's
// XML element.
inline constexpr char16_t kHttpObjectPath[] = u"ZLSProtocolHttp";
inline constexpr char16_t kHttpPersistContentType[] = u"application/zlpersist-variant";
inline constexpr char16_t kHttpNoCache[] = u"No-Cache";
inline constexpr char16_t kHttpStatusOk[] = u"OK";
inline constexpr LONG kHttpParamCount = 91;

struct HttpParamRow {
  const char16_t* name;
  VARTYPE type;  // the type a header value is written and read back as
};

// The rows in index order.
std::span<const HttpParamRow> HttpParams() noexcept;
// The row index of a header name, compared without regard to case; -1 when
// the table has no such row.
LONG FindHttpParam(std::u16string_view name) noexcept;

// The command-information records (five) and their count through `count`.
const ZLSCommandInfo* HttpCommandInfo(ULONG* count) noexcept;
// The method word of a request id (4098 to 4101); null for any other id.
const char* HttpMethodWord(LONG commandId) noexcept;
