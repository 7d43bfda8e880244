// LeagueAnswers: what a schedule page's fill or save reads of one league:
// its teams, read at once, and the rosters of the teams asked for, each read
// once.
#pragma once

#include <QString>

#include <map>

#include "platform/comptr.h"
#include "platform/types.h"
#include "platform/xmldom.h"

class LeagueAnswers {
 public:
  explicit LeagueAnswers(const QString& league);

  IXMLDOMDocument* Teams() const { return teams_.Get(); }
  // Null for an empty team.
  IXMLDOMDocument* Roster(const QString& team);
  // What `lookup` gives for the team among the league's; empty for none.
  QString TeamText(HRESULT (*lookup)(IXMLDOMNode*, LPCOLESTR, BSTR*), const QString& team) const;
  // The display name of the player on the team's roster; empty for none.
  QString PlayerName(const QString& team, const QString& player);
  // The display name of the player on `roster`; empty for none.
  static QString PlayerNameOn(IXMLDOMNode* roster, const QString& player);
  // A team the league does not have counts as disabled.
  bool Disabled(const QString& team) const;

 private:
  platform::ComPtr<IXMLDOMDocument> teams_;
  std::map<QString, platform::ComPtr<IXMLDOMDocument>> rosters_;
};
