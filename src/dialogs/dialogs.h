// Entries of the procedures-menu dialogs: one per procedure, called by the
// procedures menu with the choice's filing (services/filing.h); each runs
// its dialog, reports the outcome, writes its log entry and frees what it
// computed before it returns.
#pragma once

class procedure_filing;  // services/filing.h: the menu choice's, handed down by its frame

void selfloop_procedure(procedure_filing& filing);  // DES2 = SELFLOOP (DES1, EVENT_LIST)
void trim_procedure(procedure_filing& filing);      // DES2 = TRIM (DES1)
void supcon_procedure(procedure_filing& filing);    // DES3 = SUPCON (DES1, DES2)
void sync_procedure(procedure_filing& filing);        // DES = SYNC (DES1, ..., DESk, k)
void meet_procedure(procedure_filing& filing);        // DES = MEET (DES1, ..., DESk, k)
void mutex_procedure(procedure_filing& filing);       // DES3 = MUTEX (DES1, DES2, EXCLUDED_STATE_PAIR_LIST)
void condat_procedure(procedure_filing& filing);      // DES3 = CONDAT (DES1, DES2)
void minstate_procedure(procedure_filing& filing);    // DES2 = MINSTATE (DES1)
void complement_procedure(procedure_filing& filing);  // DES2 = COMPLEMENT (DES1, LIST)
void project_procedure(procedure_filing& filing);     // DES2 = PROJECT (DES1, NULL/IMAGE/IMAGE_DES)
void relabel_procedure(procedure_filing& filing);     // DES2 = RELABEL (DES1, EVENT_MAP_PAIR_LIST)
void show_banner_sync();      // the Sync and Meet banners, also drawn by Ehsync and Ehmeet
void show_banner_meet();
void vocalize_procedure(procedure_filing& filing);     // DES2 = VOCALIZE (DES1, [VOCAL])
void outconsis_procedure(procedure_filing& filing);    // DES2 = OUTCONSIS (DES1)
void hiconsis_procedure(procedure_filing& filing);     // DES2 = HICONSIS (DES1)
void higen_procedure(procedure_filing& filing);        // DES2 = HIGEN (DES1)
void allevents_procedure(procedure_filing& filing);    // DES2 = ALLEVENTS (DES1/DAT1/[EVENTLIST])
void isomorph_procedure(procedure_filing& filing);     // ISOMORPH (DES1, DES2)
void nonconflict_procedure(procedure_filing& filing);  // NONCONFLICT (DES1, DES2)
void recode_procedure(procedure_filing& filing);       // DES2 = RECODE (DES1)
void force_procedure(procedure_filing& filing);        // DES2 = FORCE (DES1, ...)
void supnorm_procedure(procedure_filing& filing);      // DES3 = SUPNORM (DES1, DES2, NULL/IMAGE/IMAGE_DES)
void supscop_procedure(procedure_filing& filing);      // DES3 = SUPSCOP (DES1, DES2, NULL/IMAGE/IMAGE_DES)
void supqc_procedure(procedure_filing& filing);        // DES2 = SUP(S)QC (DES1, NULL/IMAGE/IMAGE_DES)
void observable_procedure(procedure_filing& filing);   // OBS (DES1, DES2, NULL/IMAGE/IMAGE_DES)
void uncertmod_procedure(procedure_filing& filing);    // DES2 = UNCERTMOD (DES1, NULL/IMAGE/IMAGE_DES)
void suprobs_procedure(procedure_filing& filing);      // DES3 = SUPROBS (DES1, DES2, NULL/IMAGE/IMAGE_DES)
void supconrobs_procedure(procedure_filing& filing);   // DES3 = SUPCONROBS (DES1, DES2, NULL/IMAGE/IMAGE_DES)
void supreduce_procedure(procedure_filing& filing);    // DES3 = SUPREDUCE (DES1, DES2, DAT2)
void natobs_procedure(procedure_filing& filing);       // (DES3,DES4) = NATOBS (DES1, DES2/DAT2/[EVENTLIST])
void localize_procedure(procedure_filing& filing);     // (LOC1, ..., LOCk) = LOCALIZE (PLANT, (PLANT1, ..., PLANTk), SUPER)
