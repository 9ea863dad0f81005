// The name prompts of the dialogs, noting what they accept in the choice's
// filing.
#include "services/prompts.h"

#include "services/console.h"
#include "services/filing.h"
#include "services/settings.h"

void note_result_name(procedure_filing& filing, const std::string& path)
{
    note_result_name(filing, path, identify_file(path));
}

void note_result_name(procedure_filing& filing, const std::string& path, const file_identity& seen)
{
    filing.note_premise(path, seen);
    filing.note_result(path);
}

// Esc at a name prompt, or at its overwrite question: the procedure is
// cancelled here, so that it logs nothing whether or not its dialog sets a
// flag of its own.
static bool cancelled_at_prompt()
{
    cancel_flag = 1;
    return true;
}

// A result name that another result prompt of this procedure has named
// already (procedure_filing::named_as_result: the files of the choice's result prompts,
// each noted once accepted, so a prompt asked again has noted nothing of its
// own): the second file would replace the first, and the entry would name
// one file twice. `report` text: the report <name>.TXT counts as well.
static bool refused_as_named_result(const procedure_filing& filing, const std::string& name,
                                    const std::string& ext, result_report report)
{
    auto named_already = [&](const std::string& e) {
        return filing.named_as_result(make_user_path(name, e));
    };
    if (!named_already(ext) && !(report == result_report::text && named_already(".TXT")))
        return false;
    return refused_name(
        [](const std::string& n) {
            return "Name " + n + " is already a result of this procedure; please choose another.";
        },
        name);
}

bool ask_existing_name(procedure_filing& filing, const std::string& prompt, const std::string& ext, std::string& name,
                       const name_refusal& refuse)
{
    for (;;) {
        if (prompt_for_name(prompt, name) == KEY_ESC)
            return cancelled_at_prompt();
        if (refused_name(refuse, name))
            continue;
        if (file_exists(make_user_path(name, ext))) {
            filing.note_input(make_user_path(name, ext));
            return false;
        }
        msg_not_in_directory(name);
        newline_if_room();
    }
}

bool ask_file_name(procedure_filing& filing, const std::string& prompt, const std::string& ext, std::string& name,
                   bool must_be_new, const name_refusal& refuse, result_report report)
{
    name.clear();
    if (!must_be_new) {
        if (ask_existing_name(filing, prompt, ext, name, refuse))
            return true;
        newline_if_room();
        return false;
    }
    for (;;) {
        if (prompt_for_name(prompt, name) == KEY_ESC)
            return cancelled_at_prompt();
        if (refused_name(reserved_result_name, name) || refused_name(refuse, name) ||
            refused_as_named_result(filing, name, ext, report))
            continue;
        if (file_exists(make_user_path(name, ext))) {
            int answer = ask_overwrite(name);
            if (answer < 0)
                return cancelled_at_prompt();
            if (answer == 0)
                continue;
        }
        note_result_name(filing, make_user_path(name, ext));
        // The report is a file of its own: another instance may file it alone.
        if (report == result_report::text)
            note_result_name(filing, make_user_path(name, ".TXT"));
        newline_if_room();
        return false;
    }
}

bool confirm_des2_name(procedure_filing& filing)
{
    for (;;) {
        make_room_for_prompt();
        // A reserved name is never taken as the result, not even when it
        // comes from the input's name.
        if (refused_name(reserved_result_name, des2_name) ||
            refused_as_named_result(filing, des2_name, ".DES", result_report::none)) {
            make_room_for_prompt();
        } else {
            const std::string path = make_user_path(des2_name, ".DES");
            if (!file_exists(path)) {
                note_result_name(filing, path);
                return false;
            }
            int answer = ask_overwrite(des2_name);
            if (answer > 0) {
                note_result_name(filing, path);
                return false;
            }
            if (answer < 0)
                return cancelled_at_prompt();
            make_room_for_prompt();
        }
        console_puts("Enter new name for DES2 ...............  ");
        show_esc_hint();
        if (read_name(des2_name, MAX_NAME_LENGTH) == KEY_ESC)
            return cancelled_at_prompt();
        newline_if_room();
    }
}
