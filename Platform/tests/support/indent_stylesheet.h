// The indenting stylesheet the XSLT tests and benchmark run: two spaces a
// level and CR LF line ends, its white space written as string literals so
// that the load-time whitespace pass leaves it intact.
#pragma once

namespace platform::test {

inline constexpr char kIndentStylesheet[] = R"xsl(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" version="1.0"/>
  <xsl:strip-space elements="*"/>
  <xsl:variable name="TAB" select="'  '"/>
  <xsl:variable name="CRLF" select="'&#13;&#10;'"/>
  <xsl:template match="*">
    <xsl:value-of select="$CRLF"/>
    <xsl:for-each select="ancestor::*"><xsl:value-of select="$TAB"/></xsl:for-each>
    <xsl:copy>
      <xsl:apply-templates select="@*|node()"/>
      <xsl:if test="*">
        <xsl:value-of select="$CRLF"/>
        <xsl:for-each select="ancestor::*"><xsl:value-of select="$TAB"/></xsl:for-each>
      </xsl:if>
    </xsl:copy>
  </xsl:template>
  <xsl:template match="@*"><xsl:copy/></xsl:template>
</xsl:stylesheet>)xsl";

}  // namespace platform::test
