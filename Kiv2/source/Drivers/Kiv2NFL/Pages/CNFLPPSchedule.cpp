/*
 * Builds the NFL schedule page on the shared league schedule page and gives its grid the NFL
 * editors.
 */
#include "CNFLPPSchedule.h"

#include "NFLPageEditors.h"

namespace {

constexpr platform::PropertyPageResources kResources{112, 113, 115, 114};

}  // namespace

CNFLPPSchedule::CNFLPPSchedule() : CLeagueSchedulePage(ThisModule(), kResources, NFLSchedule()) {
  Grid().SetEditorTable(NFLPageEditors());
}
