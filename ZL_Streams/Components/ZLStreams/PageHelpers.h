// Helpers the network transports' pages share: the preset ports of a port
// box and the ";"-joined text of an address list.
#pragma once

#include <QString>
#include <QStringList>

class QComboBox;

namespace zls_pages {

// The 80 preset ports: the first five of every thousand from 17000 to
// 32000, each right-aligned in five places.
QStringList PortPresetTexts();

// Replaces the box's list by the presets and keeps the text it showed.
void FillPortCombo(QComboBox* box);

// An address list as one text, entries joined by ";".
QString JoinAddressList(const QStringList& list);

// The entries of an address text: split at ";", empty entries dropped, the
// others kept as typed (blanks included).
QStringList SplitAddressList(const QString& text);

}  // namespace zls_pages
