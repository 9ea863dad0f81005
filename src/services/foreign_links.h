// Links of other users at the names of the user directory that the program
// writes in place through a link: MAKEIT.TXT and EVENTLIST.TXT (appended
// to; the label list also rewritten beside the file its link leads to) and
// the folder TmpData of Supreduce's work files. Their writes follow only
// the links of the user who runs the program or root's, checked on the
// descriptor written (base/files.h). In a directory where others may
// replace any name (one of mode 0777 that is not sticky), another user's
// link at one of them stops every procedure as another user's filing
// record does: nothing is filed, and row 22 names the file and the owner.
// Every other file written in place there (mola.rst, the waitlist files,
// mola.out, mola.err, the lock) is never opened through a link at all.
#pragma once

#include <string>

#include "base/files.h"

// The text for row 22 for the first of those names whose links lead
// through another user's link; "" when none does. A few lstat calls.
std::string other_users_link_text();
// The text for `name` whose walk was refused (walk.refused): "<name> is
// another user's link (<owner>)" when the link at the name is the other's,
// "<name> leads to another user's link (<owner>)" when one further on is.
// Cut to the 79 columns of row 22 in the owner's name, never in the file's.
std::string other_users_link_text(const std::string& name, const link_walk& walk);
