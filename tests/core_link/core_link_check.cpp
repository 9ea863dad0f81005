// The DES core used as a library: this program links kav_des and kav_base
// alone (no services, no ncurses). It runs one Supcon, writes the supervisor
// to a file with a label, reads it back through the core's label question
// hook and checks the round trip. Exit status 0 when everything holds.
//
//   core_link_check <scratch parent directory>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "des/core_hooks.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/supcon.h"

namespace {

int failures = 0;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::printf("core_link_check: %s failed\n", what);
        ++failures;
    }
}

int questions = 0;
label_answer answer_keep_global(const std::vector<std::string>&)
{
    ++questions;
    return label_answer::keep_global;
}

std::vector<std::string> traces;
bool always_tracing() { return true; }
void keep_trace(const std::string& line) { traces.push_back(line); }

}  // namespace

int main(int argc, char** argv)
{
    std::string parent = argc > 1 ? argv[1] : "/tmp";
    std::string templ_text = parent + "/core_link_XXXXXX";
    std::vector<char> templ(templ_text.begin(), templ_text.end());
    templ.push_back(0);
    if (!mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string dir = templ.data();
    set_core_directory_prefix(dir + "/");
    core_hooks hooks;
    hooks.tracing = always_tracing;
    hooks.trace = keep_trace;
    hooks.ask_label_status = answer_keep_global;
    install_core_hooks(hooks);

    // A machine 0 -1-> 1 -2-> 0 (1 controllable start, 2 uncontrollable
    // finish), state 0 marked, and a specification that allows one start
    // only: Supcon keeps 0 -1-> 1 -2-> 0.
    des plant = alloc_state_array(2);
    plant[0].flags = STATE_MARKED;
    insert_transition_sorted(plant[0].transitions, 1, 1);
    insert_transition_sorted(plant[1].transitions, 2, 0);
    des spec = alloc_state_array(2);
    spec[0].flags = STATE_MARKED;
    insert_transition_sorted(spec[0].transitions, 1, 1);
    insert_transition_sorted(spec[1].transitions, 2, 0);
    insert_transition_sorted(spec[1].transitions, 12001, 1);  // a label event
    des sup;
    supcon_des(plant, spec, sup);
    check(sup.size() == 2, "Supcon state count");
    check(count_transitions(sup) == 2, "Supcon transition count");

    // File round trip with a label whose control status the file and the
    // table see differently: the question goes to the hook.
    event_label_table = {{"GO", 12001}};
    insert_transition_sorted(sup[1].transitions, 12001, 1);
    check(write_des_file("SUP", sup, 0) == 0, "write SUP.DES");
    event_label_table = {{"GO", 12002}};  // now uncontrollable in the table,
    check(eventlist_save(), "save EVENTLIST.TXT");  // which is the list
    des back;
    int64_t init = 0;
    des_read_outcome outcome = read_des("SUP", back, init);
    check(outcome.status == des_read_status::ok, "read SUP.DES");
    check(!outcome.label_question_unanswered, "the question was answered");
    check(questions == 1, "one control-status question");
    check(back.size() == 2 && back[1].transitions.size() == 2, "read back");
    bool relabelled = false;
    for (const des_transition& t : back[1].transitions)
        relabelled = relabelled || t.event == 12002;
    check(relabelled, "the label follows the table");

    for (const char* f : {"SUP.DES", "EVENTLIST.TXT"})
        unlink((dir + "/" + f).c_str());
    rmdir(dir.c_str());
    if (failures == 0)
        std::printf("1 passed, 0 failed\n");
    else
        std::printf("0 passed, 1 failed\n");
    return failures == 0 ? 0 : 1;
}
