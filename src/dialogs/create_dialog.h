// Create: a new DES typed at the keyboard, or a blank ADS template for a text
// editor. Runs in the interactive process and files the DES itself.
#pragma once

#include <cstdio>
#include <vector>

#include "des/des.h"
#include "des/event_labels.h"

class procedure_filing;  // services/filing.h: the menu choice's, handed down by its frame

void create_procedure(procedure_filing& filing);  // menu key 0

// The option screen: 0 to type the DES, 1 otherwise (template written, or
// Esc, which also sets cancel_flag).
int create_choose_entry_mode(procedure_filing& filing);

// The whole entry into `d`, filed as des1_name.DES at the end; cancel_flag
// set when the user cancelled or filing failed.
void create_enter_des(procedure_filing& filing, des& d);

// The MAKEIT.TXT entry of the DES as filed (staged: wrapped at the log width);
// `labels` names the labels as they were filed (log_event_text,
// dialogs/label_status.h).
void create_log_entry(procedure_filing& filing, const des& d, const std::vector<event_label>& labels = {});

// The entry's text without its counts, as staged for the log (tests).
void create_write_log_text(FILE* f, const des& d, const std::vector<event_label>& labels = {});
