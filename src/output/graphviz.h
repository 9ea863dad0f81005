// Transition diagrams: a DES as a Graphviz dot file, rendered to <gif>.GIF
// by the external `dot` and copied into the user directory (Convert), and a
// GIF shown with the desktop's image viewer until the user returns (Display).
//
// Programs are started with an argument vector, never through a shell, so no
// typed name can change what runs. `dot` is ./Graphviz/dot when that exists,
// otherwise the one on PATH; the dot file and the image are made in the
// folder ./Graphviz when it exists, else in a private temporary folder. The
// process never changes its own current directory.
#pragma once

#include <string>

#include "des/des.h"

// The dot text of `d` into `path`: one edge line per transition, a
// doublecircle node per marked state, the graph label "DES <name>" with the
// date and time of writing; colour = edges red (controllable) or green
// (uncontrollable). '"' and '\' in the name and in labels are escaped. 1, or
// 0 when the file cannot be created or written completely.
int dot_write_des(const des& d, const std::string& path, const std::string& name, int colour);

// <name>.DES to <user directory prefix><gif>.GIF, replacing an old image.
// 0 on success; -2 when dot cannot be run (no program, exit status 127);
// -1 on any other failure (unreadable DES, dot file not written, no image,
// copy failed).
int convert_des_to_gif(const std::string& name, const std::string& gif, int colour);

// Menu targets: Convert (DES to GIF) and Display (a GIF of the user directory).
void convert_des_procedure();
int convert_des_dialog();  // the result of convert_des_to_gif; 1 when cancelled
void display_gif_procedure();
