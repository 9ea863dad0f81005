// What row 22 says of another user's link in the user directory.
#include "services/foreign_links.h"

#include "services/console.h"
#include "services/settings.h"

std::string other_users_link_text(const std::string& name, const link_walk& walk)
{
    const std::string head = name + (walk.refused_at_name ? " is" : " leads to") + " another user's link (";
    std::string owner = account_name(walk.refused_owner);
    const size_t width = static_cast<size_t>(SCREEN_COLUMNS - 1);
    // The owner's room is the row width less the head and one cell for the closing ")"; when the
    // head alone fills the row, the room is 0 and the owner is cut to nothing.
    const size_t room = width > head.size() + 1 ? width - head.size() - 1 : 0;
    if (owner.size() > room)
        owner.resize(room);
    return head + owner + ")";
}

std::string other_users_link_text()
{
    for (const char* name : {"MAKEIT.TXT", "EVENTLIST.TXT", "TmpData"}) {
        link_walk walk;
        // Only a walk that failed because it was refused names a link; one that failed otherwise
        // moves on to the next name.
        if (!walk_trusted_links(user_directory_prefix + name, walk) && walk.refused)
            return other_users_link_text(name, walk);
    }
    return "";
}
