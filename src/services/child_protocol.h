// The parent/child procedure protocol in one place: the procedure codes of
// mola.prm, the result codes of mola.rst, the writers of mola.prm (the
// parent's side) and the readers and writers of mola.rst. The paths of the
// work files and the child run itself are in services/workfiles.h; the
// child's dispatcher and handlers in src/runner.
//
// mola.prm: three "%d" header lines (debug flag, minimiser switch, procedure
// code), then the procedure's own lines in a fixed order that its handler
// reads back. mola.rst: the result code on its first line, and for some codes
// further values behind it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "des/sets.h"

// The environment variable that gives a child its parent's process id, so
// that a child whose parent has already ended stops at once.
constexpr const char* PARENT_PID_VARIABLE = "KAV_PARENT_PID";

// Procedure codes (the third header line of mola.prm).
enum : int {
    PROC_CREATE = 0,
    PROC_SELFLOOP = 1,
    PROC_TRIM = 2,
    PROC_SYNC = 3,
    PROC_MEET = 4,
    PROC_SUPCON = 5,
    PROC_MUTEX = 6,
    PROC_CONDAT = 7,
    PROC_SUPREDUCE = 8,
    PROC_MINSTATE = 9,
    PROC_COMPLEMENT = 10,
    PROC_LOCALIZE_OLD = 11,
    PROC_FORCE = 12,
    PROC_PROJECT = 13,
    PROC_RELABEL = 14,
    PROC_VOCALIZE = 15,
    PROC_OUTCONSIS = 16,
    PROC_HICONSIS = 17,
    PROC_HIGEN = 18,
    PROC_ALLEVENTS = 19,
    PROC_SUPNORM = 20,
    PROC_SUPSCOP = 21,
    PROC_SUPCONROBS = 22,
    PROC_SUPQC = 23,
    PROC_ISOMORPH = 24,
    PROC_NONCONFLICT = 25,
    PROC_OBSERVABLE = 26,
    PROC_NATOBS = 27,
    PROC_SUPROBS = 28,
    PROC_RECODE = 29,
    PROC_CONVERT_GIF = 30,
    PROC_DES_DUMP = 31,
    PROC_UNCERTMOD = 32,
    PROC_FILE_DES_TEXT = 33,
    PROC_FILE_DAT_TEXT = 34,
    PROC_EXLOCALIZE = 35,
    PROC_CODE_COUNT = 36,
};

// Result codes written by the child into mola.rst (non-negative) or produced
// on the parent's side (negative).
enum : int {
    RESULT_OK = 0,
    RESULT_NO_PRM = 1,
    RESULT_MISSING_ARGUMENT = 2,
    RESULT_OUT_OF_MEMORY = 3,
    RESULT_REDUCTION_FAILED = 4,
    RESULT_VOCAL_OVERFLOW = 5,
    RESULT_INITIAL_STATE_VOCAL = 6,
    RESULT_INPUT_UNREADABLE = 7,
    RESULT_OUTPUT_UNWRITABLE = 8,  // an output file of the child could not be written
    RESULT_REDUCTION_ABORTED = 100,
    RESULT_PRM_NOT_CREATED = -1,
    RESULT_CHILD_FAILED = -2,
    RESULT_NO_RST = -3,
    RESULT_RST_EMPTY = -4,
    RESULT_RST_NOT_OPENED = -5,
    RESULT_CANCELLED = -6,  // Esc while waiting for the user directory: nothing was run
};

// ---------------------------------------------------------------------------
// mola.prm writers. Each writes the three header lines and the procedure's own
// lines, then runs the child and returns its result (RESULT_PRM_NOT_CREATED
// when mola.prm cannot be created, in which case no child is started). Names
// come from the arguments where a writer takes them, otherwise from the
// dialogs' name buffers (services/names.h), one per line, as typed.

// Write mola.prm: header lines for `code`, then `body`, each line ended by
// "\n". 0, or RESULT_PRM_NOT_CREATED when the file cannot be created or
// written. Also used by the dialogs that run their child themselves.
int prm_write_file(int code, const std::vector<std::string>& body);

// Route the algorithm libraries' nested Supcon (core_run_supcon_child) to
// prm_write_supcon, keeping the other hooks as installed. The program and
// the child route it so through interactive_core_hooks
// (services/core_screens.h); this is for hooks installed otherwise (a test's).
void install_supcon_child_hook();

int prm_write_selfloop(const std::vector<uint16_t>& events);                 // 1
int prm_write_trim();                                                        // 2
int prm_write_sync(const std::string& result_name, int k);                   // 3
int prm_write_meet(int k);                                                   // 4
int prm_write_supcon(const std::string& result, const std::string& plant,
                     const std::string& specification);                      // 5
int prm_write_mutex(const std::vector<state_pair>& pairs);                   // 6
int prm_write_condat();                                                      // 7
// The same run with the control data written as <dat>.DAT instead of
// des3_name's file.
int prm_write_condat(const std::string& dat);
int prm_write_supreduce(long* slb, float* ratio, uint8_t slb_flag);          // 8
// The same run with the control data read from <dat>.DAT and the reduced
// supervisor written as <result>.DES instead of des3_name's and des4_name's
// files.
int prm_write_supreduce(long* slb, float* ratio, uint8_t slb_flag, const std::string& dat,
                        const std::string& result);
int prm_write_minstate();                                                    // 9
int prm_write_complement(const std::vector<uint16_t>& events);               // 10
int prm_write_force(const std::vector<uint16_t>& forcible,
                    const std::vector<uint16_t>& preemptible, uint16_t timeout);  // 12
int prm_write_project(const std::vector<uint16_t>& events);                  // 13
int prm_write_relabel(const std::vector<state_pair>& pairs);                 // 14
// The same run with DES2 written as <result>.DES instead of des2_name's file.
int prm_write_relabel(const std::vector<state_pair>& pairs, const std::string& result);
int prm_write_vocalize(const std::vector<vocal_quad>& quads);                // 15
int prm_write_outconsis();                                                   // 16
int prm_write_hiconsis(uint8_t option);                                      // 17
int prm_write_higen();                                                       // 18
int prm_write_allevents(int mode, const std::vector<uint16_t>& events);      // 19
int prm_write_supnorm(const std::vector<uint16_t>& events);                  // 20
int prm_write_supscop(const std::vector<uint16_t>& events);                  // 21
int prm_write_supconrobs(const std::vector<uint16_t>& events);               // 22
int prm_write_supqc(const std::vector<uint16_t>& events, int64_t* map_count,
                    std::vector<int64_t>* map, int mode);                    // 23
int prm_write_nonconflict(uint8_t* verdict);                                 // 25
int prm_write_suprobs(const std::vector<uint16_t>& events);                  // 28
int prm_write_recode();                                                      // 29
int prm_write_uncertmod(const std::vector<uint16_t>& events);                // 32

// ---------------------------------------------------------------------------
// mola.rst writers (the child's side) and readers (the parent's side).

// Create or replace mola.rst holding "code\n"; 0, or -1 when it cannot be created.
int rst_write_code(int code);
// The writers for the handlers that answer with extra values behind the
// result code. Each replaces the file whole (base/replace_file.h); 0, or -1
// when it cannot be written in full, and then no mola.rst is left: an answer
// cut short must never read as a success with part of its values.
// "0\n", isomorphic and identical ("%d\n" each), then one image state per
// state of DES1, each followed by "\n ".
int rst_write_isomorph(uint8_t isomorphic, uint8_t identical, const std::vector<int64_t>& map);
// "0\n", the verdict "%d\n", then an empty line.
int rst_write_verdict(uint8_t verdict);
// The DES dump: "0", the state count, the transition count, the
// deterministic flag and the all-controllable flag (control data only, 0
// for a DES), then source, event and target of every transition, "-1",
// every marked state and an empty line; one value a line.
int rst_write_des_dump(const des& d, bool control_data);
// "0\n", then the class representative of every state of DES1 in state
// order, each followed by "\n ".
int rst_write_partition_map(const std::vector<int64_t>& map);
// "0\n", the verdict "%d\n", then the name of the failure DES the child
// wrote into the user directory on a line of its own.
int rst_write_observable(uint8_t verdict, const std::string& fail_des_name);
// "0\n", then slb ("%lld ") and the compression ratio ("%f\n").
int rst_write_supreduce(int64_t slb, float ratio);

// Readers of mola.rst: each deletes the file after reading it.
int rst_read_code();
int rst_read_supreduce(long* slb, float* ratio);
int rst_read_partition_map(int64_t* count, std::vector<int64_t>* map);
int rst_read_isomorph(uint8_t* isomorphic, uint8_t* identical, int64_t* count,
                      std::vector<int64_t>* map);
int rst_read_verdict(uint8_t* verdict);
// The observability answer: the code, the verdict and, on a line of its own,
// the name of the failure DES that the child left in the user directory; that
// DES is read into `fail` and deleted. A missing or unreadable failure DES
// makes the result -1; an answer of only a code returns that code.
int rst_read_observable(des* fail, uint8_t* verdict);
