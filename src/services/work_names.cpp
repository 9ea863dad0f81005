// The fixed names of the program's own files (services/work_names.h).
#include "services/work_names.h"

bool is_reserved_work_name(const std::string& name)
{
    static const std::string ambient = "AMBIENT$$$$";
    const bool only_signs = !name.empty() && name.find_first_not_of("$#") == std::string::npos;
    const bool ambient_copy = name.size() > ambient.size() && name.compare(0, ambient.size(), ambient) == 0 &&
                              name.find_first_not_of("0123456789", ambient.size()) == std::string::npos;
    return only_signs || ambient_copy || name == "$$$$$$$$1" || name == "$$$$$$$$2" || name == "TEST4";
}
