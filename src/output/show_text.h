// SHOW of control data (DAT) and of text files (TXT) on the console, and the
// text pager that pages any text file. Both only read; neither writes a log
// entry.
#pragma once

#include <string>

class procedure_filing;  // services/filing.h: the menu choice's, handed down by its frame

// Menu targets.
void show_dat_procedure(procedure_filing& filing);
void show_dat_dialog(procedure_filing& filing);
void show_txt_procedure(procedure_filing& filing);

// Page the text file at `path`, under a header that shows show_name, the
// file's size, the position of the page in it and its last-access date.
// MAKEIT (in any case) opens at its last page. A file that cannot be opened
// returns false at once.
bool show_text_file(const std::string& path);
