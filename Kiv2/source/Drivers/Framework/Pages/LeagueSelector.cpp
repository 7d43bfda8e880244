/*
 * Fills a combo box with the leagues from the database and keeps their ids, and on request their
 * sports, in vectors parallel to its rows. A row's index therefore leads to its id through
 * SelectedLeagueId, which holds only while the vectors and the combo are changed together.
 */
#include "LeagueSelector.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

#include "CSportsDBClient.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/qt_dialogs.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

// On failure text keeps its former value, so a caller may go on with the empty string it started
// from.
HRESULT ChildText(IXMLDOMNode* record, const char16_t* name, QString& text) {
  Bstr value;
  const HRESULT hr = GetXmlChildText(name, record, value.Out());
  if (FAILED(hr)) return hr;
  text = QString::fromUtf16(value.View().data(), static_cast<qsizetype>(value.View().size()));
  return S_OK;
}

}  // namespace

HRESULT FillLeagueSelector(QComboBox* combo, LeagueSelectorFields fields, std::vector<QString>& ids,
                           std::vector<QString>* sports, int& index) {
  // The outputs are reset before the first return, so a failed fill leaves no ids from the
  // previous one.
  index = -1;
  ids.clear();
  if (sports) sports->clear();
  if (!combo) return E_POINTER;
  // Clearing, adding and selecting would otherwise signal a change for a half-filled list. The
  // caller gets no signal for the first selection either and has to act on index itself.
  const QSignalBlocker blocker(combo);
  combo->clear();
  ComPtr<IXMLDOMDocument> leagues;
  HRESULT hr = CSportsDBClient::Instance().SelectLeagues(leagues.ReleaseAndGetAddressOf());
  // A success code other than S_OK, such as S_FALSE, also becomes E_FAIL.
  if (hr != S_OK || !leagues) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNodeList> records;
  hr = leagues->selectNodes(Bstr(u"/child::node()/Record").Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !records) return FAILED(hr) ? hr : E_FAIL;
  LONG count = 0;
  records->get_length(&count);
  HRESULT result = S_OK;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) {
      result = FAILED(hr) ? hr : E_FAIL;
      break;
    }
    QString id;
    QString code;
    QString name;
    QString sport;
    hr = ChildText(record.Get(), u"LGID", id);
    if (SUCCEEDED(hr)) hr = ChildText(record.Get(), u"CODE", code);
    if (SUCCEEDED(hr)) {
      const HRESULT named = ChildText(record.Get(), u"NAME", name);
      // A missing name is tolerated unless required: code "ABC" is then shown as "ABC -- ".
      if (fields.nameRequired) hr = named;
    }
    if (SUCCEEDED(hr) && fields.sportRequired) hr = ChildText(record.Get(), u"SPORT", sport);
    if (FAILED(hr)) {
      // Rows added before the bad record stay, and the first is still selected below, so a failure
      // can come with a usable index.
      result = hr;
      break;
    }
    // Skipped before anything is added, which keeps the rows and vectors in step.
    if (code.isEmpty() && fields.codeRequired) continue;
    const int before = combo->count();
    combo->addItem(QStringLiteral("%1 -- %2").arg(code, name));
    // A combo at its maximum count ignores addItem; recording the id then would shift the vectors
    // against the rows.
    if (combo->count() == before) continue;
    ids.push_back(id);
    // An unrequested sport is stored as an empty string, so the positions still match.
    if (sports) sports->push_back(sport);
  }
  if (combo->count() > 0) {
    combo->setCurrentIndex(0);
    if (combo->currentIndex() == 0) index = 0;
  }
  return result;
}

// An index of -1, which a combo gives for no selection, or one past the end gives an empty id.
QString SelectedLeagueId(const std::vector<QString>& ids, int index) {
  return index >= 0 && static_cast<size_t>(index) < ids.size() ? ids[static_cast<size_t>(index)]
                                                               : QString();
}

QComboBox* AddLeagueSelector(QWidget* page, QHBoxLayout* row, int comboId, int characters,
                             std::function<void()> changed) {
  row->addWidget(new QLabel(QStringLiteral("League:"), page));
  auto* combo = new QComboBox(page);
  platform::SetControlId(combo, comboId);
  combo->setMinimumContentsLength(characters);
  row->addWidget(combo);
  // The combo is also the context object, so the connection and the stored callback go away with
  // it.
  QObject::connect(combo, &QComboBox::currentIndexChanged, combo,
                   [changed = std::move(changed)](int) { changed(); });
  return combo;
}
