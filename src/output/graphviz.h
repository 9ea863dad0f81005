// Transition diagrams: a DES as a Graphviz dot file, rendered to <gif>.GIF
// by the external `dot` and copied into the user directory (Convert), and a
// GIF shown with the desktop's image viewer until the user returns (Display).
//
// Programs are started with an argument vector of absolute paths, never
// through a shell, so no typed name can change what runs. `dot` is
// ./Graphviz/dot when that exists, otherwise the one on PATH; the dot file and
// the image are made in the folder ./Graphviz when it exists, else in a
// private temporary folder. The process never changes its own current
// directory. dot and the viewer end at the latest with this process.
#pragma once

#include <functional>
#include <string>

#include "des/des.h"

class procedure_filing;  // services/filing.h: the menu choice's, handed down by its frame

// The dot text of `d` into `path`: one edge line per transition, a
// doublecircle node per marked state, the graph label "DES <name>" with the
// date and time of writing; colour = edges red (controllable) or green
// (uncontrollable). '"' and '\' in the name and in labels are escaped. 1, or
// 0 when the file cannot be created or written completely.
int dot_write_des(const des& d, const std::string& path, const std::string& name, int colour);

// Results of convert_des_to_gif besides 0 (success).
constexpr int CONVERT_FAILED = -1;   // unreadable DES, dot file not written, dot failed
                                     // (signal or non-zero exit), no image, copy failed
constexpr int CONVERT_NOT_RUN = -2;  // dot is there but could not be started
constexpr int CONVERT_NO_DOT = -3;   // no dot program at all
constexpr int CONVERT_STOPPED = -4;  // `cancel` answered true while dot ran; dot was ended

// <name>.DES to <user directory prefix><gif>.GIF. An image left in the work
// folder by an earlier run is removed before dot runs; the old GIF of the
// user directory is replaced only by a complete copy of the new image.
// `cancel`, when set, is asked while dot runs (see program_wait). When dot
// ran and failed (CONVERT_FAILED), `dot_status` gets its wait status (0 when
// it exited with 0 but made no image); otherwise DOT_DID_NOT_FAIL. Any other
// CONVERT_FAILED names its cause in `failure` (the DES cannot be read, the
// work file or the GIF cannot be written). The GIF copied in plainly: the
// child's conversion, which files for no menu choice.
constexpr int DOT_DID_NOT_FAIL = -1;
int convert_des_to_gif(const std::string& name, const std::string& gif, int colour,
                       const std::function<bool()>& cancel = {}, int* dot_status = nullptr,
                       std::string* failure = nullptr);
// The same for a menu choice: the GIF is a result of the choice's `filing`,
// begun before its copy and committed without an entry once it is in place.
int convert_des_to_gif(procedure_filing& filing, const std::string& name, const std::string& gif,
                       int colour, const std::function<bool()>& cancel = {},
                       int* dot_status = nullptr, std::string* failure = nullptr);

// Menu targets: Convert (DES to GIF) and Display (a GIF of the user directory).
void convert_des_procedure(procedure_filing& filing);
// The result of convert_des_to_gif; 1 when cancelled at a prompt.
int convert_des_dialog(procedure_filing& filing);
void display_gif_procedure(procedure_filing& filing);
