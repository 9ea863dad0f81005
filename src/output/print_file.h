// PRINT and FILE of DES, DAT and TXT files: a text report or a text file to
// the printer, a report to a .PDS/.PDT file, a DES as an ADS file, control
// data as PostScript. All run in the interactive process and make no log
// entry. Every output is checked: a printer or file that cannot be opened or
// written shows "Error writing file: <path>", a print job the spooler
// refuses shows "Printing failed: " with lp's reason, and "has been copied
// to" appears only after the file was written and closed.
#pragma once

#include <string>

class procedure_filing;  // services/filing.h: the menu choice's, handed down by its frame

// The printer: the file or device that $KAV_PRINTER names, or "" when it is
// unset and a print job goes to the spooler: `lp` found on the PATH, which
// reads the report on its standard input. With neither, PRINT says that no
// printer is available and writes nothing; a path in /dev is never created.
std::string printer_device_path();

// Menu targets (P E, P A, P X, F E, F A).
void print_des_procedure(procedure_filing& filing);
void print_dat_procedure(procedure_filing& filing);
void print_txt_procedure(procedure_filing& filing);
void file_des_procedure(procedure_filing& filing);
void file_dat_procedure(procedure_filing& filing);
