// The sports-database module: its one class.
#include "CZanSportsDB.h"
#include "platform/object.h"
#include "platform/registrar.h"

namespace {

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZanSportsDB>(CLSID_ZanSportsDB, &CZanSportsDB::Registration()),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
