// Writers of the parameter file mola.prm: one per procedure code run in a
// child. Each writes the three header lines (debug flag, minimiser switch,
// procedure code) and the procedure's own lines, then runs the child and
// returns its result (RESULT_PRM_NOT_CREATED when mola.prm cannot be created,
// in which case no child is started). Names come from the dialogs' name
// buffers (services/names.h), one per line, as typed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "des/sets.h"

// Write mola.prm: header lines for `code`, then `body`, each line ended by
// "\n". 0, or RESULT_PRM_NOT_CREATED when the file cannot be created or
// written. Also used by the dialogs that run their child themselves.
int prm_write_file(int code, const std::vector<std::string>& body);

int prm_write_selfloop(const std::vector<uint16_t>& events);                 // 1
int prm_write_trim();                                                        // 2
int prm_write_sync(const std::string& result_name, int k);                   // 3
int prm_write_meet(int k);                                                   // 4
int prm_write_supcon(const std::string& result, const std::string& plant,
                     const std::string& specification);                      // 5
int prm_write_mutex(const std::vector<state_pair>& pairs);                   // 6
int prm_write_condat();                                                      // 7
int prm_write_supreduce(long* slb, float* ratio, uint8_t slb_flag);          // 8
int prm_write_minstate();                                                    // 9
int prm_write_complement(const std::vector<uint16_t>& events);               // 10
int prm_write_force(const std::vector<uint16_t>& forcible,
                    const std::vector<uint16_t>& preemptible, uint16_t timeout);  // 12
int prm_write_project(const std::vector<uint16_t>& events);                  // 13
int prm_write_relabel(const std::vector<state_pair>& pairs);                 // 14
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

// Route the algorithm libraries' nested Supcon (core_run_supcon_child) to
// prm_write_supcon, keeping the other hooks as installed. The program's
// start-up calls it for the interactive process and for the child alike.
void install_supcon_child_hook();
