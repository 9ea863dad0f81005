// The natural observer's report on the screen: what its dialog draws from
// the computation's events (observation/natobs.h), at the cursor, in the
// layout the procedure has always had.
#pragma once

#include <string>

#include "des/sets.h"
#include "observation/natobs.h"

// Banner types: 1 and 2 name the second DES, 3 the event list; others none.
constexpr int NATOBS_BANNER_NAMES = 1;
constexpr int NATOBS_BANNER_EVENTLIST = 3;

// The names of the banner drawn over a fresh screen when the report runs
// low on the screen.
struct natobs_screen_names {
    std::string output, image_des, input, second;
    int banner_type = NATOBS_BANNER_EVENTLIST;
};

// The report's events drawn on the console: "DES2 (Seed) image: " and the
// seed list, then "DES4 (Natural observer) image: " and the final list,
// each below what is on the screen, or under the banner of a cleared screen
// when the cursor is below row 16.
natobs_report natobs_screen_report(const natobs_screen_names& names);

// An image list from column 5, seven columns an event, a line break first;
// past row 20 it goes on at the top of a fresh screen.
void print_image_list(const event_set& events);
