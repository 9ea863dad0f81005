// The name prompts of the dialogs: an input that must exist, a result that
// may replace a file only when the user agrees. What they accept is noted
// in the choice's filing (services/filing.h), which the dialog's frame
// hands them.
#pragma once

#include <string>

#include "base/files.h"  // file_identity
#include "services/input.h"

class procedure_filing;

// The files a result prompt names besides <name><ext>: none, or a text
// report <name>.TXT (Ehsync, Ehmeet, the Supcon over plant components).
enum class result_report { none, text };

// A result named at a prompt: the file is one of the choice's results,
// with the file as it stands now, or as `seen` when the dialog saw it
// earlier, as its premise (procedure_filing::note_result). The one call of
// every result prompt.
void note_result_name(procedure_filing& filing, const std::string& path);
void note_result_name(procedure_filing& filing, const std::string& path, const file_identity& seen);

// Esc at any of the name prompts below (and at their overwrite question)
// sets cancel_flag: the procedure then ends without a log entry, whether or
// not its dialog notes the cancel itself. A name accepted leaves the flag
// as it is.
//
// The input-name loop shared by the dialogs: asks with `prompt` (and the ESC
// hint) until <user directory prefix><name><ext> exists, with "Filename %s
// not in directory!" after a missing one. No line follows the accepted name.
// Returns true when cancelled with Esc (name then keeps what it held).
// A name that `refuse` turns down is asked again after its message. The
// accepted file is noted as an input of the choice (procedure_filing::note_input).
bool ask_existing_name(procedure_filing& filing, const std::string& prompt, const std::string& ext,
                       std::string& name, const name_refusal& refuse = {});

// Prompt for a file name (up to 20 characters) with the ESC hint; for an
// output (must_be_new) an existing file needs the overwrite answer, for an
// input the file must exist. Returns true when cancelled with Esc. A name
// that `refuse` turns down is asked again before any file check; so is an
// output name that reserved_result_name refuses, and then one whose file
// (or report) another result prompt of this menu choice has named already:
// "Name %s is already a result of this procedure; please choose another."
// An output accepted is noted (note_result_name), and so is its report
// <name>.TXT with `report` text; so is the name confirm_des2_name accepts.
bool ask_file_name(procedure_filing& filing, const std::string& prompt, const std::string& ext,
                   std::string& name, bool must_be_new, const name_refusal& refuse = {},
                   result_report report = result_report::none);

// The overwrite check for the name already in des2_name (.DES): asks for a
// new name until one is accepted (refusing the names ask_file_name refuses
// for an output), and notes its premise as ask_file_name does. Returns true
// when cancelled with Esc.
bool confirm_des2_name(procedure_filing& filing);
