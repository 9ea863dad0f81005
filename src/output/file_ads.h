// FILE of ADS files into DES files: one named file with its first errors
// listed, or every .ADS file of the user directory with a count of the
// filings and a paged list of the files that failed. Every DES filed gets a
// Create entry in MAKEIT.TXT.
#pragma once

#include <cstdio>

#include "des/des.h"

class procedure_filing;  // services/filing.h: the menu choice's, handed down by its frame

// Menu target (F D).
void file_ads_procedure(procedure_filing& filing);

// The Create entry of a DES filed as des2_name, as staged for MAKEIT.TXT:
// "<DES2> = Create(<DES2>[,[mark ...]][,[voc ...]][,[tran ...]])  (n,t)"
// and an empty line.
void file_ads_write_log_text(FILE* f, const des& d);
