/*
 * Puts two rows of plausible texts into the empty lists of a window so that checks of its look
 * have cells to measure. FillTypicalRows finds the lists and writes through the item-model
 * interface, asking TypicalCellText for each cell; that function picks the text from the column's
 * caption alone, by the first match in an ordered table of words.
 */
#include "typical_rows.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QWidget>

#include <array>

namespace platform::test {
namespace {

struct Typical {
  const char* word;  // found in the caption, without regard to case
  // The text for row 0, then the one for row 1.
  std::array<const char*, 2> texts;
};

// The first entry whose word the caption holds gives the texts; the more
// particular words come first ("Short Name" before "Name").
constexpr Typical kTypical[] = {
    {"short", {"Thunderbrd", "Bay Kings"}},
    {"nickname", {"Thunderbirds", "Kingfishers"}},
    {"first name", {"Christopher", "Alexander"}},
    {"last name", {"Montgomery-Smith", "Vanderberg"}},
    {"hometown", {"Saint-Jean-sur-Richelieu", "Fort Lauderdale"}},
    {"location", {"Mountain View", "Saint Petersburg"}},
    {"time", {"12:05 PM", "7:10 PM"}},
    {"date", {"10/14/2026", "10/15/2026"}},
    {"class", {"Advanced A", "Short Season A"}},
    {"level", {"Advanced A", "Rookie"}},
    {"headline", {"Thunderbirds rally late to take the opener 12-10", "Kings sign veteran goalie"}},
    {"status", {"Final", "In Progress"}},
    {"command", {"Scores by League", "Standings by Division"}},
    {"sign", {"12", "3"}},
    {"game", {"1", "2"}},
    {"disabled", {"false", "true"}},
    {"enabled", {"true", "false"}},
    {"score", {"12", "10"}},
    {"points", {"24", "17"}},
    {"period", {"2nd", "OT"}},
    {"inning", {"9", "10"}},
    {"rank", {"12", "3"}},
    {"code", {"MVT", "SPK"}},
    {"conf", {"Western", "Eastern"}},
    {"div", {"Pacific", "Atlantic"}},
    {"league", {"National Hockey League", "Minor League Baseball"}},
    {"position", {"Center", "Goalie"}},
    {"jersey", {"24", "7"}},
    {"visitor", {"Mountain View Thunderbirds", "Saint Petersburg Bay Kings"}},
    {"home", {"Saint Petersburg Bay Kings", "Mountain View Thunderbirds"}},
    {"team", {"Mountain View Thunderbirds", "Saint Petersburg Bay Kings"}},
    {"player", {"Christopher Montgomery-Smith", "Alexander Vanderberg"}},
    {"name", {"Mountain View Thunderbirds", "Saint Petersburg Bay Kings"}},
};

}  // namespace

QString TypicalCellText(const QString& caption, int row) {
  if (caption.trimmed().isEmpty()) return QString();
  // Matching is by substring on the lower-cased caption, so table order decides: "Home Team" meets
  // "home" before "team", and "Game Time" meets "time" before "game" and gives "12:05 PM". Ids are
  // tested ahead of the table, or "Game ID" would be taken by "game".
  const QString folded = caption.toLower();
  // "Team ID", "Game ID": a record's key.
  if (folded == QLatin1String("id") || folded.endsWith(QLatin1String(" id")))
    return row == 0 ? QStringLiteral("100482") : QStringLiteral("100517");
  for (const Typical& typical : kTypical) {
    if (folded.contains(QLatin1String(typical.word)))
      return QString::fromLatin1(typical.texts[row == 0 ? 0 : 1]);
  }
  // A statistic or a count: a two-digit figure.
  return row == 0 ? QStringLiteral("12") : QStringLiteral("10");
}

int FillTypicalRows(QWidget& root) {
  int filled = 0;
  for (QAbstractItemView* view : root.findChildren<QAbstractItemView*>()) {
    QAbstractItemModel* model = view->model();
    // Lists that already have rows keep them, so a second call changes nothing. A table's header
    // is an item view over the same model, and this test also keeps it from being filled or
    // counted again.
    if (!model || !view->isVisibleTo(&root) || model->rowCount() > 0 || model->columnCount() == 0)
      continue;
    // A model that refuses new rows, as QAbstractItemModel does by default, is passed over and not
    // counted.
    if (!model->insertRows(0, 2)) continue;
    for (int row = 0; row < 2; ++row) {
      for (int column = 0; column < model->columnCount(); ++column) {
        const QString caption = model->headerData(column, Qt::Horizontal).toString();
        // The result of setData is not looked at: a cell that refuses the text keeps what it had,
        // and the list still counts as filled.
        model->setData(model->index(row, column), TypicalCellText(caption, row));
      }
    }
    ++filled;
  }
  return filled;
}

}  // namespace platform::test
