/*
 * Builds the preset port texts and puts them into a combo box without losing the text it showed,
 * and turns an address list into one text and back.
 */
#include "PageHelpers.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace zls_pages {

QStringList PortPresetTexts() {
  QStringList texts;
  for (int thousand = 17000; thousand <= 32000; thousand += 1000)
    for (int port = thousand; port < thousand + 5; ++port)
      texts.push_back(QStringLiteral("%1").arg(port, 5));
  return texts;
}

void FillPortCombo(QComboBox* box) {
  if (!box) return;
  const QString current = box->currentText();
  // Refilling is not an edit of the operator's.
  const QSignalBlocker blocker(box);
  box->clear();
  box->addItems(PortPresetTexts());
  // Filling the emptied box can select its first entry, so the selection is dropped before the old
  // text goes back.
  box->setCurrentIndex(-1);
  box->setEditText(current);
}

QString JoinAddressList(const QStringList& list) { return list.join(QLatin1Char(';')); }

QStringList SplitAddressList(const QString& text) {
  return text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

}  // namespace zls_pages
