// The one indenting stylesheet of the system: the foundation's in-place
// pretty-print runs it, and the XSLT tests and benchmark measure it.
#include <atomic>

#include "platform/xslt.h"

namespace platform {
namespace {

// Every element on its own line after CR LF, two spaces per ancestor; an
// element with child elements ends on a line of its own at its start tag's
// indentation. Attributes are copied; text is copied by the built-in rule;
// comments and processing instructions are dropped. The white space is
// written as string literals so that the whitespace pass of a load leaves
// it intact.
constexpr char kIndentStylesheet[] =
    R"xsl(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" version="1.0"/>
  <xsl:strip-space elements="*"/>
  <xsl:variable name="TAB" select="'  '"/>
  <xsl:variable name="CRLF" select="'&#13;&#10;'"/>
  <xsl:template match="*">
    <xsl:value-of select="$CRLF"/>
    <xsl:for-each select="ancestor::*"><xsl:value-of select="$TAB"/></xsl:for-each>
    <xsl:copy>
      <xsl:apply-templates select="@*|*|node()"/>
      <xsl:if test="*">
        <xsl:value-of select="$CRLF"/>
        <xsl:for-each select="ancestor::*"><xsl:value-of select="$TAB"/></xsl:for-each>
      </xsl:if>
    </xsl:copy>
  </xsl:template>
  <xsl:template match="@*"><xsl:copy/></xsl:template>
  <xsl:template match="comment()|processing-instruction()"/>
</xsl:stylesheet>)xsl";

std::atomic<const char*> gReplacement{nullptr};

}  // namespace

const char* IndentStylesheet() noexcept {
  const char* replacement = gReplacement.load(std::memory_order_acquire);
  return replacement != nullptr ? replacement : kIndentStylesheet;
}

void SetIndentStylesheetForTesting(const char* text) noexcept {
  gReplacement.store(text, std::memory_order_release);
}

}  // namespace platform
