// Entries of the development-menu procedures: one per procedure, called by
// the development menus with the menu choice's filing; each runs its dialog
// in this process, reports the outcome, writes its log entry and frees what
// it computed before it returns.
#pragma once

#include "des/sets.h"

class procedure_filing;  // services/filing.h: the menu choice's, handed down by its frame

void supcon_components_procedure(procedure_filing& filing);  // SUPER = SUPCON ((PLANT1, PLANT2, ...), SPEC)
void ehmeet_procedure(procedure_filing& filing);             // DES = MEET (DES1, ..., DESk, k) with its state correspondence
void ehsync_procedure(procedure_filing& filing);             // DES = SYNC (DES1, ..., DESk, k) with its state correspondence
void path_to_block_procedure(procedure_filing& filing);      // DES2 = PATH-TO-BLOCK (DES1)
void shortestpath_procedure(procedure_filing& filing);       // DES2 = SHORTESTPATH (DES1, START [p], END [q])
void extendocc_procedure(procedure_filing& filing);          // EXTIMAGE = EXTENDOCC (DES1, NULL [or IMAGE])
void exlocalize_procedure(procedure_filing& filing);         // DES3 = EXLOCALIZE (DES1, DES2, EVENT_LIST), by one of three algorithms
void supqc_lcc_procedure(procedure_filing& filing);          // DES2 = SupQC&LCC (DES1, NULL [or IMAGE])
void attach_procedure(procedure_filing& filing);             // DES3 = ATTACH (DES1, [STATE1], DES2)
void statemap_procedure(procedure_filing& filing);           // DES2 = STATEMAP (DES1, STATE_MAP_PAIR_LIST)
void invrelabel_procedure(procedure_filing& filing);         // DES2 = INVRELABEL (DES1, RELABEL_EVENT_MAP)
void project_dev_procedure(procedure_filing& filing);        // DES2 = PROJECT (DES1, NULL [or IMAGE]), erased selfloops kept or not
void uncertaintyset_procedure(procedure_filing& filing);     // DES2 = UNCERTAINTYSET (DES1, NULL/IMAGE/IMAGE_DES)
void relobs_procedure(procedure_filing& filing);             // RELATIVELY OBSERVABLE (DES1, DES2, DES3, NULL [or IMAGE])
void suprcoobs_procedure(procedure_filing& filing);          // DES3 = SUPRCOOBS (DES1, DES2, (DEC1, DEC2,..., DECn)
void suprobs_language_procedure(procedure_filing& filing);   // DES4 = SUPROBS (DES1, DES2, DES3, NULL/IMAGE/IMAGE_DES)

// The paged list of Path-to-block's block states, eight to a line, with the
// pager " D(own)  U(p)  H(ead)  Esc (Exit Show)  " from row 20 on. True when
// the listing was left with Esc.
bool show_block_states(const state_set& list);
