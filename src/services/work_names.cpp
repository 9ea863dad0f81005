// The fixed names of the program's own files (services/work_names.h).
#include "services/work_names.h"

#include <cctype>

// A name is reserved when it is made only of '$' and '#', is "AMBIENT$$$$" followed by digits
// alone, or is one of three fixed names, all compared with case. For example, "AMBIENT$$$$12" is
// reserved, while "ambient$$$$1" is not.
bool is_reserved_work_name(const std::string& name)
{
    static const std::string ambient = "AMBIENT$$$$";
    // The empty name is kept out, because find_first_not_of on "" also gives npos.
    const bool only_signs = !name.empty() && name.find_first_not_of("$#") == std::string::npos;
    // The strict size test asks for at least one digit, so "AMBIENT$$$$" alone is not reserved.
    const bool ambient_copy = name.size() > ambient.size() && name.compare(0, ambient.size(), ambient) == 0 &&
                              name.find_first_not_of("0123456789", ambient.size()) == std::string::npos;
    return only_signs || ambient_copy || name == "$$$$$$$$1" || name == "$$$$$$$$2" || name == "TEST4";
}

// The one message of a name that the prompts keep for the program's files.
static std::string reserved_name_message(const std::string& name)
{
    return "Name " + name + " is reserved for work files; please choose another.";
}

std::string reserved_work_name(const std::string& name)
{
    return is_reserved_work_name(name) ? reserved_name_message(name) : "";
}

static std::string upper_case(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string reserved_result_name(const std::string& name)
{
    std::string message = reserved_work_name(name);
    if (!message.empty())
        return message;
    // Past the case-exact work names, the file names are matched in upper case, so "makeit" is
    // refused like "MAKEIT".
    const std::string upper = upper_case(name);
    // rfind(..., 0) tests the prefix only.
    if (upper != "MAKEIT" && upper != "EVENTLIST" && upper != "MOLA" &&
        upper.rfind(upper_case(CHILD_RESULT_PREFIX), 0) != 0)
        return "";
    return reserved_name_message(name);
}
