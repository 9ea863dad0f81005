// A file's name in a message of the console (services/message_names.h).
#include "services/message_names.h"

#include <algorithm>

std::string message_name(const std::string& name)
{
    std::string marked = name;
    std::replace(marked.begin(), marked.end(), ' ', MESSAGE_NAME_BLANK);
    return marked;
}
