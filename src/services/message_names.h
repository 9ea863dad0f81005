// A file's name as a message of the console names it (services/console.h,
// show_message): its blanks marked so that no row breaks inside it. Apart
// from the console, so that the units below it (the filing's journal and
// recovery) can name files in the texts they answer with.
#pragma once

#include <string>

// A name put in such a message: a typed name may hold blanks, which are
// marked (MESSAGE_NAME_BLANK) so that no row breaks there; show_message
// shows them as blanks.
constexpr char MESSAGE_NAME_BLANK = '\x1f';
std::string message_name(const std::string& name);
