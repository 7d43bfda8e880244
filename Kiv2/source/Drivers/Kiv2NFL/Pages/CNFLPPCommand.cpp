/*
 * Builds the football command page from this module and NFL().
 */
#include "CNFLPPCommand.h"

#include "platform/module.h"

CNFLPPCommand::CNFLPPCommand() : CFootballCommandPage(ThisModule(), NFL()) {}
