/*
 * Turns feed text into translated XML documents by running named XSLT rules over it. AddRule
 * compiles a record into a template and one processor, kept in rules_ under the rule's name;
 * lookups and text parameters go to the processors present at that moment, so rules have to be
 * loaded first. Translate is the one place where a processor runs, and the other translating
 * methods parse their input and end there. lock_ guards rules_, the processors and copyEnabled_,
 * and must be re-entrant because TranslateTextWithParameter holds it while calling methods that
 * take it again.
 */
#include "CFeedTranslator.h"

#include "CZLCritSecLock.h"
#include "DriverHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

HRESULT NewDocument(ComPtr<IXMLDOMDocument>& document) {
  return LoadXmlDocument(document.ReleaseAndGetAddressOf(), u"");
}

// Today's date as the C runtime writes it, mm/dd/yy, with "_" for "/".
std::u16string CopyDate() {
  char buffer[16] = {};
  _strdate(buffer);
  std::u16string date = platform::Utf8ToUtf16(buffer);
  for (char16_t& c : date) {
    if (c == u'/') c = u'_';
  }
  return date;
}

// The characters a file name cannot hold become "_".
std::u16string CleanName(std::u16string_view text) {
  // Replaces one character by one, so "Cup: A/B" gives "Cup_ A_B". Dots pass unchanged, which is
  // why the finished name still goes through SafePathComponent and SafeJoin.
  std::u16string clean(text);
  for (char16_t& c : clean) {
    switch (c) {
      case u'\\': case u'/': case u'*': case u'?': case u'<': case u'>': case u'|': case u':':
      case u'"':
        c = u'_';
        break;
      default:
        break;
    }
  }
  return clean;
}

}  // namespace

CFeedTranslator::CFeedTranslator(std::u16string copyPrefix, std::u16string folder,
                                 std::u16string headingPath)
    : copyPrefix_(std::move(copyPrefix)),
      folder_(std::move(folder)),
      headingPath_(std::move(headingPath)) {}

void CFeedTranslator::SetCopyEnabled(bool enabled) {
  CZLCritSecLock guard(lock_);
  copyEnabled_ = enabled;
}

bool CFeedTranslator::CopyEnabled() {
  CZLCritSecLock guard(lock_);
  return copyEnabled_;
}

// A configured folder wins; otherwise the module's folder is looked up on each call. folder_ is
// set only by the constructor, so it is read without the lock. If the lookup fails the result is
// empty, and a name appended to it is a relative path.
std::u16string CFeedTranslator::Folder() {
  if (!folder_.empty()) return folder_;
  Bstr folder;
  if (FAILED(GetModuleFolder(folder.Out()))) return {};
  return std::u16string(folder.View());
}

HRESULT CFeedTranslator::LoadTranslationRules(LPCOLESTR fileName, std::u16string* failure) {
  if (!fileName) return E_POINTER;
  ComPtr<IXMLDOMDocument> file;
  const std::u16string path = Folder() + fileName;
  const auto fail = [&](HRESULT hr, const std::u16string& cause) {
    if (failure) *failure = u"the translation rules " + path + u" could not be loaded: " + cause;
    return hr;
  };
  std::u16string cause;
  HRESULT hr = LoadXmlFile(path.c_str(), file.ReleaseAndGetAddressOf(), &cause);
  if (FAILED(hr)) return fail(hr, cause);
  ComPtr<IXMLDOMNodeList> records;
  hr = file->selectNodes(Bstr(u"./Records/Record").Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return fail(hr, u"its rules could not be read.");
  LONG count = 0;
  if (records) records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    // AddRule's result is not looked at, so one bad record does not keep the later ones out. The
    // return value below depends on the number of records found, not of rules stored; HasRule
    // tells whether a given rule got in.
    if (records->get_item(i, record.ReleaseAndGetAddressOf()) == S_OK) AddRule(record.Get());
  }
  if (count == 0) return fail(S_FALSE, u"it holds no rule (Records/Record).");
  return S_OK;
}

bool CFeedTranslator::HasRule(LPCOLESTR name) {
  if (!name) return false;
  CZLCritSecLock guard(lock_);
  return rules_.Find(name) != nullptr;
}

// Builds the whole rule in a local and takes the lock only to store it, so a record that fails on
// the way leaves an earlier rule of the same name in place. A replacement brings a fresh
// processor: lookups and parameters given to the old one have to be set again.
HRESULT CFeedTranslator::AddRule(IXMLDOMNode* record) {
  if (!record) return E_POINTER;
  ComPtr<IXMLDOMNode> stylesheet;
  HRESULT hr = record->get_firstChild(stylesheet.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!stylesheet) return E_POINTER;
  Rule rule;
  hr = CoCreateInstance(CLSID_XSLTemplate40, nullptr, CLSCTX_INPROC_SERVER, IID_IXSLTemplate,
                        rule.stylesheet.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = rule.stylesheet->putref_stylesheet(stylesheet.Get()))) return hr;
  if (FAILED(hr = rule.stylesheet->createProcessor(rule.processor.ReleaseAndGetAddressOf())))
    return hr;
  Bstr name;
  if (FAILED(GetXmlNodeText(name.Out(), u"./@name", record))) return E_POINTER;
  Bstr text;
  // Kept so that SetTranslatorParameter can tell which rules mention a parameter. A failure here
  // does not reject the rule; its text stays empty and no parameter name is found in it.
  if (SUCCEEDED(stylesheet->get_xml(text.Out()))) rule.text = std::u16string(text.View());
  Bstr parameters;
  if (SUCCEEDED(GetXmlNodeText(parameters.Out(), u"./@parameters", record)))
    rule.parameters = std::u16string(parameters.View());
  CZLCritSecLock guard(lock_);
  try {
    rules_.Set(name.View(), std::move(rule));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CFeedTranslator::SetTranslatorLookup(LPCOLESTR name, IXMLDOMDocument* document) {
  if (!name || !document) return E_POINTER;
  const std::u16string_view wanted(name);
  CZLCritSecLock guard(lock_);
  rules_.ForEach([&](const std::u16string&, Rule& rule) {
    if (rule.parameters.find(wanted) == std::u16string::npos) return;
    // The VARIANT only borrows the caller's pointer, so it is not cleared afterwards: VariantClear
    // would release a reference this method never took.
    VARIANT parameter;
    VariantInit(&parameter);
    parameter.vt = VT_DISPATCH;
    parameter.pdispVal = document;
    rule.processor->addParameter(Bstr(wanted).Get(), parameter, Bstr(u"").Get());
  });
  return S_OK;
}

HRESULT CFeedTranslator::SetTranslatorParameter(LPCOLESTR name, LPCOLESTR value) {
  if (!name || !value) return E_POINTER;
  const std::u16string_view wanted(name);
  // An empty name would be found at position 0 of any stylesheet text and so reach every rule.
  if (wanted.empty()) return E_INVALIDARG;
  Bstr parameter(value);
  CZLCritSecLock guard(lock_);
  rules_.ForEach([&](const std::u16string&, Rule& rule) {
    if (rule.text.find(wanted) == std::u16string::npos) return;
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = parameter.Get();
    rule.processor->addParameter(Bstr(wanted).Get(), text, Bstr(u"").Get());
  });
  return S_OK;
}

// A rule's processor is shared, so the lock is held from the lookup to the end of the run. That
// keeps the input and output of two calls apart and stops AddRule from replacing the rule `found`
// points to.
HRESULT CFeedTranslator::Translate(LPCOLESTR rule, IXMLDOMNode* input, IXMLDOMDocument** output) {
  if (!input || !output || !rule) return E_POINTER;
  // Every call writes into a document of its own, so a result a caller
  // keeps is never overwritten by the next run of the rule.
  ComPtr<IXMLDOMDocument> result;
  HRESULT hr = NewDocument(result);
  if (FAILED(hr)) return hr;
  CZLCritSecLock guard(lock_);
  const Rule* found = rules_.Find(rule);
  if (!found) return E_POINTER;
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_UNKNOWN;
  in.punkVal = input;
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_UNKNOWN;
  out.punkVal = result.Get();
  if (FAILED(hr = found->processor->put_output(out))) return hr;
  if (FAILED(hr = found->processor->put_input(in))) return hr;
  VARIANT_BOOL done = VARIANT_FALSE;
  hr = found->processor->transform(&done);
  // The processor keeps no hold on the caller's documents between runs.
  VARIANT empty;
  VariantInit(&empty);
  // Done before the result is judged, so that a failed run lets go of the documents as well.
  found->processor->put_input(empty);
  found->processor->put_output(empty);
  if (FAILED(hr) || done != VARIANT_TRUE) return E_FAIL;
  // Reached only on success; a failed call leaves *output as it was. On entry it must be null or
  // hold a valid reference, since that is released here.
  if (*output) (*output)->Release();
  *output = result.Detach();
  return S_OK;
}

HRESULT CFeedTranslator::TranslateText(LPCOLESTR rule, LPCOLESTR text, IXMLDOMDocument** output) {
  if (!output) return E_POINTER;
  ComPtr<IXMLDOMDocument> document;
  HRESULT hr = LoadXmlDocument(document.ReleaseAndGetAddressOf(), text);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> root;
  if (document->get_documentElement(root.ReleaseAndGetAddressOf()) != S_OK || !root) return E_FAIL;
  return Translate(rule, document.Get(), output);
}

HRESULT CFeedTranslator::TranslateTextWithParameter(LPCOLESTR rule, LPCOLESTR name,
                                                    LPCOLESTR value, LPCOLESTR text,
                                                    IXMLDOMDocument** output) {
  CZLCritSecLock guard(lock_);
  const HRESULT hr = SetTranslatorParameter(name, value);
  if (FAILED(hr)) return hr;
  return TranslateText(rule, text, output);
}

// Parses the message once and runs each rule named in a StyleSheet element of General's result on
// that same message. A named rule that fails is skipped, so S_OK can come with nothing added;
// results are appended to `documents`, which is not cleared. The lock is taken step by step, so
// other calls can run in between.
HRESULT CFeedTranslator::TranslateMessage(LPCOLESTR text,
                                          std::vector<ComPtr<IXMLDOMDocument>>& documents) {
  ComPtr<IXMLDOMDocument> message;
  HRESULT hr = LoadXmlDocument(message.ReleaseAndGetAddressOf(), text);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> root;
  if (message->get_documentElement(root.ReleaseAndGetAddressOf()) != S_OK || !root) return E_FAIL;
  Bstr copyName;
  const bool copies = CopyEnabled();
  // A copy that cannot be written does not stop the translation. Without a name for the original,
  // the translated copies are left out too.
  if (copies && FAILED(SaveOriginalFeedCopy(message.Get(), copyName.Out()))) copyName.Reset();
  ComPtr<IXMLDOMDocument> general;
  if (FAILED(hr = Translate(u"General", message.Get(), general.ReleaseAndGetAddressOf()))) return hr;
  ComPtr<IXMLDOMNodeList> names;
  if (FAILED(hr = general->selectNodes(Bstr(u".//StyleSheet").Get(),
                                       names.ReleaseAndGetAddressOf())))
    return hr;
  LONG count = 0;
  if (names) names->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> node;
    if (names->get_item(i, node.ReleaseAndGetAddressOf()) != S_OK) continue;
    Bstr rule;
    node->get_text(rule.Out());
    if (rule.Length() == 0) continue;
    ComPtr<IXMLDOMDocument> translated;
    if (FAILED(Translate(rule.Get(), message.Get(), translated.ReleaseAndGetAddressOf())) ||
        !translated)
      continue;
    if (copies && copyName.Length() > 0) {
      std::u16string name(copyName.View());
      // Several results would share one file name, so the index goes in front: "55_Cup.txt"
      // becomes "055_Cup.txt" and "155_Cup.txt". A single result keeps the original's name, which
      // does not clash because it goes to the trans_ folder. A skipped rule leaves a gap in the
      // numbers.
      if (count >= 2) name = platform::Utf8ToUtf16(std::to_string(i)) + name;
      SaveTransformedFeedCopy(name.c_str(), translated.Get());
    }
    documents.push_back(translated);
  }
  return S_OK;
}

HRESULT CFeedTranslator::WriteCopy(const char16_t* kind, std::u16string_view name,
                                   IXMLDOMNode* document) {
  // Prefix "stats_", kind "org_" and date 03/09/24 give the folder "stats_org_03_09_24". Nothing
  // is put between Folder() and the prefix, so the trailing separator is relied on.
  const std::u16string folder = Folder() + copyPrefix_ + kind + CopyDate();
  const auto path = platform::SafeJoin(platform::Utf16ToUtf8(folder), name);
  if (!path) return E_INVALIDARG;
  Bstr xml;
  HRESULT hr = document->get_xml(xml.Out());
  if (FAILED(hr)) return hr;
  return WriteTextFile(platform::Utf8ToUtf16(*path).c_str(), xml.Get() ? xml.Get() : u"");
}

// Both the heading and the identifier must be found, or nothing is written. Identifier "12/7" and
// heading "Cup: A" give "12_7_Cup_ A.txt". The name is handed back only after the file is written,
// so to TranslateMessage a name means that the original's copy was made.
HRESULT CFeedTranslator::SaveOriginalFeedCopy(IXMLDOMNode* document, BSTR* fileName) {
  if (!document || !fileName) return E_POINTER;
  Bstr heading;
  if (FAILED(GetXmlNodeText(heading.Out(), headingPath_.c_str(), document))) return E_POINTER;
  Bstr id;
  if (FAILED(GetXmlNodeText(id.Out(), u".//XML_File_ID", document))) return E_POINTER;
  // The feed's identifier gets the heading's cleaning too; SafeJoin then
  // refuses what would still leave the copy folder.
  const std::u16string name = CleanName(id.View()) + u"_" + CleanName(heading.View()) + u".txt";
  const auto safe = platform::SafePathComponent(name);
  if (!safe) return E_INVALIDARG;
  HRESULT hr = WriteCopy(u"org_", *safe, document);
  if (FAILED(hr)) return hr;
  BSTR result = SysAllocStringLen(safe->data(), static_cast<UINT>(safe->size()));
  if (!result) return E_OUTOFMEMORY;
  SysFreeString(*fileName);
  *fileName = result;
  return S_OK;
}

HRESULT CFeedTranslator::SaveTransformedFeedCopy(LPCOLESTR name, IXMLDOMNode* document) {
  if (!name || !document) return E_POINTER;
  return WriteCopy(u"trans_", name, document);
}

HRESULT TranslateFeedDocument(CFeedTranslator& translator, LPCOLESTR rule, LPCOLESTR text,
                              std::vector<ComPtr<IXMLDOMDocument>>& documents) {
  ComPtr<IXMLDOMDocument> document;
  HRESULT hr = LoadXmlDocument(document.ReleaseAndGetAddressOf(), text);
  if (FAILED(hr)) return hr;
  return TranslateFeedDocument(translator, rule, document.Get(), documents);
}

// Any failure of the rule, even an unknown name, comes back as E_FAIL; HasRule can tell that case
// apart beforehand. The result's own root is checked before the append, so a document added here
// has an element.
HRESULT TranslateFeedDocument(CFeedTranslator& translator, LPCOLESTR rule,
                              IXMLDOMDocument* document,
                              std::vector<ComPtr<IXMLDOMDocument>>& documents) {
  if (!document) return E_POINTER;
  ComPtr<IXMLDOMElement> input;
  if (document->get_documentElement(input.ReleaseAndGetAddressOf()) != S_OK || !input)
    return E_FAIL;
  ComPtr<IXMLDOMDocument> result;
  if (FAILED(translator.Translate(rule, document, result.ReleaseAndGetAddressOf())) || !result)
    return E_FAIL;
  ComPtr<IXMLDOMElement> root;
  if (result->get_documentElement(root.ReleaseAndGetAddressOf()) != S_OK || !root) return E_FAIL;
  documents.push_back(std::move(result));
  return S_OK;
}
