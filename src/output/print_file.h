// PRINT and FILE of DES, DAT and TXT files: a text report or a text file to
// the printer, a report to a .PDS/.PDT file, a DES as an ADS file, control
// data as PostScript. All run in the interactive process and make no log
// entry. Every output is checked: a printer or file that cannot be opened or
// written shows "Error writing file: <path>", and "has been copied to"
// appears only after the file was written and closed.
#pragma once

#include <string>

// The printer device: $KAV_PRINTER, or /dev/lp0.
std::string printer_device_path();

// Menu targets (P E, P A, P X, F E, F A).
void print_des_procedure();
void print_dat_procedure();
void print_txt_procedure();
void file_des_procedure();
void file_dat_procedure();
