// What the feed benchmarks measure a driver's store against: one rule's
// stylesheet of the driver's translation file run through libxslt alone,
// with the teams lookup handed out by a loader of our own, and its result
// applied through the sports database's Apply. Any failure ends the run.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CSportsDBClient.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"

namespace driverframework_bench {

// The file's bytes as they stand (empty when it cannot be read).
inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class BareTranslation {
 public:
  // The stylesheet of the rule `rule` in `rulesFile`, and the teams of
  // league 1 as the database holds them now.
  BareTranslation(const std::filesystem::path& rulesFile, const char* rule)
      : style_(RuleStylesheet(rulesFile, rule)) {
    platform::ComPtr<IXMLDOMDocument> teams;
    CSportsDBClient::Instance().SelectTeamsOfLeague(u"1", teams.ReleaseAndGetAddressOf());
    platform::Bstr teamsXml;
    teams->get_xml(teamsXml.Out());
    const std::string teamsUtf8 = platform::Utf16ToUtf8(teamsXml.View());
    Lookup() = xmlReadMemory(teamsUtf8.data(), static_cast<int>(teamsUtf8.size()), nullptr,
                             nullptr, XML_PARSE_NONET);
  }
  ~BareTranslation() {
    xmlFreeDoc(Lookup());
    Lookup() = nullptr;
    xsltFreeStylesheet(style_);
  }
  BareTranslation(const BareTranslation&) = delete;
  BareTranslation& operator=(const BareTranslation&) = delete;

  // While one lives, the documents the stylesheets load are the plain
  // lookup, as the framework's translation benchmark hands it out; the
  // loader before it comes back after.
  class LoaderScope {
   public:
    LoaderScope() : previous_(xsltDocDefaultLoader) { xsltSetLoaderFunc(BareLoader); }
    ~LoaderScope() { xsltSetLoaderFunc(previous_); }
    LoaderScope(const LoaderScope&) = delete;
    LoaderScope& operator=(const LoaderScope&) = delete;

   private:
    xsltDocLoaderFunc previous_;
  };

  // Transforms `input` (taken and freed) and applies the result to `db`.
  void Apply(xmlDocPtr input, IZanSportsDB* db) const {
    static const char* kParameters[] = {"Teams", "document('lookup:teams')", nullptr};
    xsltTransformContextPtr context = xsltNewTransformContext(style_, input);
    xsltSetCtxtSecurityPrefs(nullptr, context);
    xmlDocPtr result = xsltApplyStylesheetUser(style_, input, kParameters, nullptr, nullptr, context);
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemory(result, &bytes, &size);
    const std::u16string text =
        platform::Utf8ToUtf16(std::string(reinterpret_cast<const char*>(bytes), size));
    if (db->Apply(platform::Bstr(text).Get()) != S_OK) std::abort();
    xmlFree(bytes);
    xmlFreeDoc(result);
    xsltFreeTransformContext(context);
    xmlFreeDoc(input);
  }

 private:
  // The loader's callback takes no state of ours.
  static xmlDocPtr& Lookup() {
    static xmlDocPtr lookup = nullptr;
    return lookup;
  }

  static xmlDocPtr BareLoader(const xmlChar* uri, xmlDictPtr, int, void*, xsltLoadType type) {
    if (type != XSLT_LOAD_DOCUMENT) return nullptr;
    xmlDocPtr copy = xmlCopyDoc(Lookup(), 1);
    if (copy != nullptr) copy->URL = xmlStrdup(uri);
    return copy;
  }

  // The rule's stylesheet of the translation file, as a document of its own.
  static xsltStylesheetPtr RuleStylesheet(const std::filesystem::path& rulesFile,
                                          const char* rule) {
    const std::string file = ReadFileBytes(rulesFile);
    xmlDocPtr rules = xmlReadMemory(file.data(), static_cast<int>(file.size()), nullptr, nullptr,
                                    XML_PARSE_NONET);
    if (!rules) std::abort();
    for (xmlNodePtr record = xmlDocGetRootElement(rules)->children; record;
         record = record->next) {
      if (record->type != XML_ELEMENT_NODE) continue;
      xmlChar* name = xmlGetProp(record, BAD_CAST "name");
      const bool wanted = name && xmlStrEqual(name, BAD_CAST rule);
      xmlFree(name);
      if (!wanted) continue;
      for (xmlNodePtr sheet = record->children; sheet; sheet = sheet->next) {
        if (sheet->type != XML_ELEMENT_NODE) continue;
        xmlDocPtr own = xmlNewDoc(BAD_CAST "1.0");
        xmlDocSetRootElement(own, xmlDocCopyNode(sheet, own, 1));
        xmlFreeDoc(rules);
        return xsltParseStylesheetDoc(own);
      }
    }
    std::abort();
  }

  xsltStylesheetPtr style_;
};

}  // namespace driverframework_bench
