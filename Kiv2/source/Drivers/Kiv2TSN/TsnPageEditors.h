// The TSN pages' editor table for the page grid: the framework's STATS table
// for every kind but the teams list, whose rank column moves the later
// columns one place right and whose Disabled column toggles.
#pragma once

#include "PageGridEditors.h"

const GridEditorTable& TsnPageEditors();
