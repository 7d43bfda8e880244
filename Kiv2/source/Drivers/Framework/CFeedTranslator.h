// CFeedTranslator: a driver's named XSLT rules, read from a translation file
// beside the module, with lookup documents handed to them as node-set
// parameters. It translates documents by one rule and feed messages in two
// stages (the rule "General" names the rules to apply), and keeps dated
// copies of the messages and their translations when the copy switch is on.
// Every call takes the translator's lock.
#pragma once

#include <string>
#include <vector>

#include "CZLHashMap.h"
#include "platform/comptr.h"
#include "platform/sync.h"
#include "platform/xmldom.h"
#include "platform/xslt.h"

class CFeedTranslator {
 public:
  // `copyPrefix` starts the copy folders' names ("stats_"); `folder` (with a
  // trailing separator) is where rule files are read and copies written;
  // empty: the module's folder. `headingPath` finds the text that names a
  // message's copy beside its "XML_File_ID".
  explicit CFeedTranslator(std::u16string copyPrefix, std::u16string folder = {},
                           std::u16string headingPath = u".//heading");
  CFeedTranslator(const CFeedTranslator&) = delete;
  CFeedTranslator& operator=(const CFeedTranslator&) = delete;

  void SetCopyEnabled(bool enabled);
  bool CopyEnabled();

  // Adds every "./Records/Record" of the file: S_OK when it held at least
  // one, S_FALSE when none; a rule that fails is skipped. Unless it gave S_OK,
  // `failure` (when given) receives a line naming the file's path and why
  // it gave no rule, for the driver's log and the operator.
  HRESULT LoadTranslationRules(LPCOLESTR fileName, std::u16string* failure = nullptr);
  // Whether a rule of that name is loaded.
  bool HasRule(LPCOLESTR name);
  // One rule: its first child is the stylesheet, "./@name" its name,
  // "./@parameters" the lookups it takes. A rule of the same name is replaced.
  HRESULT AddRule(IXMLDOMNode* record);
  // Hands `document` to every rule whose parameters text contains `name`.
  HRESULT SetTranslatorLookup(LPCOLESTR name, IXMLDOMDocument* document);
  // Gives `value` as the text parameter `name` to every rule whose
  // stylesheet text names it (case-sensitive), replacing an earlier value.
  HRESULT SetTranslatorParameter(LPCOLESTR name, LPCOLESTR value);
  // A new document for every call: E_POINTER for an unknown rule, E_FAIL
  // when the run does not complete.
  HRESULT Translate(LPCOLESTR rule, IXMLDOMNode* input, IXMLDOMDocument** output);
  // E_FAIL for a text that loads no document element.
  HRESULT TranslateText(LPCOLESTR rule, LPCOLESTR text, IXMLDOMDocument** output);
  // SetTranslatorParameter, then TranslateText, as one step under the lock:
  // no other translation runs between them and sees this value.
  HRESULT TranslateTextWithParameter(LPCOLESTR rule, LPCOLESTR name, LPCOLESTR value,
                                     LPCOLESTR text, IXMLDOMDocument** output);
  HRESULT TranslateMessage(LPCOLESTR text,
                           std::vector<platform::ComPtr<IXMLDOMDocument>>& documents);

  // <folder><prefix>org_<mm_dd_yy>/<XML_File_ID>_<heading>.txt; the file
  // name handed back. Names from the feed are made safe and kept inside the
  // copy folder (E_INVALIDARG otherwise, nothing written).
  HRESULT SaveOriginalFeedCopy(IXMLDOMNode* document, BSTR* fileName);
  // <folder><prefix>trans_<mm_dd_yy>/<name>.
  HRESULT SaveTransformedFeedCopy(LPCOLESTR name, IXMLDOMNode* document);
  // Where rule files are read and copies written, with its trailing
  // separator.
  std::u16string Folder();

 private:
  struct Rule {
    std::u16string parameters;
    std::u16string text;  // the stylesheet's XML
    platform::ComPtr<IXSLTemplate> stylesheet;
    platform::ComPtr<IXSLProcessor> processor;
  };

  HRESULT WriteCopy(const char16_t* kind, std::u16string_view name, IXMLDOMNode* document);

  platform::AutoCriticalSection lock_;
  CZLHashMap<Rule> rules_;
  std::u16string copyPrefix_;
  std::u16string folder_;
  std::u16string headingPath_;
  bool copyEnabled_ = false;
};

// Translates `text` by `rule` and appends the resulting document to
// `documents`: the text's load failure, E_POINTER when it gives no
// document, E_FAIL when the rule yields nothing.
HRESULT TranslateFeedDocument(CFeedTranslator& translator, LPCOLESTR rule, LPCOLESTR text,
                              std::vector<platform::ComPtr<IXMLDOMDocument>>& documents);
// The same for a document already loaded (its text is not parsed again):
// E_POINTER without a document, E_FAIL when it has no element or the rule
// yields nothing.
HRESULT TranslateFeedDocument(CFeedTranslator& translator, LPCOLESTR rule,
                              IXMLDOMDocument* document,
                              std::vector<platform::ComPtr<IXMLDOMDocument>>& documents);
