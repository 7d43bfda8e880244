// The parts of CNFLDriver that the drivers built on it reuse without an NFL
// driver object: the feed hosts, the translation of a scores block with its
// archive copies, and the NFL form of the database client.
#include <string_view>

#include "CNFLDriver.h"
#include "DriverHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

// "http://host[:port]" or "https://host[:port]" with a host IsServiceHost
// accepts; anything else (a path, a query, spaces) would let the registry
// value change more of the address than its host.
bool IsFeedHost(const std::u16string& value) {
  for (std::u16string_view scheme : {u"http://", u"https://"})
    if (value.size() > scheme.size() && std::u16string_view(value).substr(0, scheme.size()) == scheme)
      return IsServiceHost(value.substr(scheme.size()));
  return false;
}

std::u16string ConfiguredHost(const OLECHAR* name, const OLECHAR* fallback) {
  const std::u16string value = ReadSettingText(CNFLDriver::kSettingsKey, name);
  return IsFeedHost(value) ? value : std::u16string(fallback);
}

// The archive's writer: the translator's folder, the NFL's copy folders and
// the block's first "h" as the second part of a raw copy's name.
CFeedTranslator ArchiveWriter(CFeedTranslator& translator) {
  return CFeedTranslator(u"NFL_", translator.Folder(), u".//h");
}

}  // namespace

std::u16string CNFLDriver::FeedHost() { return ConfiguredHost(u"FeedHost", kDefaultFeedHost); }

std::u16string CNFLDriver::BackupFeedHost() {
  return ConfiguredHost(u"BackupFeedHost", kDefaultBackupFeedHost);
}

HRESULT CNFLDriver::SaveOriginalFeedCopy(CFeedTranslator& translator, IXMLDOMNode* document,
                                         BSTR* fileName) {
  return ArchiveWriter(translator).SaveOriginalFeedCopy(document, fileName);
}

HRESULT CNFLDriver::SaveTransformedFeedCopy(CFeedTranslator& translator, LPCOLESTR name,
                                            IXMLDOMNode* document) {
  return ArchiveWriter(translator).SaveTransformedFeedCopy(name, document);
}

HRESULT CNFLDriver::TranslateScores(CFeedTranslator& translator, LPCOLESTR text,
                                    std::vector<ComPtr<IXMLDOMDocument>>& documents) {
  ComPtr<IXMLDOMDocument> block;
  HRESULT hr = LoadXmlDocument(block.ReleaseAndGetAddressOf(), text ? text : u"");
  if (FAILED(hr)) return hr;
  if (!block) return E_POINTER;
  // Text that does not parse leaves the document without an element: there
  // is nothing to archive or translate.
  ComPtr<IXMLDOMElement> root;
  if (block->get_documentElement(root.ReleaseAndGetAddressOf()) != S_OK || !root) return E_FAIL;
  // An archive that cannot be written never stops the block.
  const bool copies = translator.CopyEnabled();
  Bstr copyName;
  if (copies && FAILED(SaveOriginalFeedCopy(translator, block.Get(), copyName.Out())))
    copyName.Reset();
  ComPtr<IXMLDOMDocument> translated;
  if (FAILED(translator.Translate(u"Scores", block.Get(), translated.ReleaseAndGetAddressOf())) ||
      !translated)
    return E_FAIL;
  if (copies && copyName.Length() > 0)
    SaveTransformedFeedCopy(translator, copyName.Get(), translated.Get());
  documents.push_back(translated);
  return S_OK;
}

void CNFLDriver::ConfigureSportsDBClient(CSportsDBClient& client) {
  client.SetConferenceLeagues({});
  client.SetCompetitionsTable(u"FB_COMPETITIONS");
}
