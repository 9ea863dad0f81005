// The k-way compositions of the development procedures with their
// correspondence tables (Ehsync, Ehmeet, the plant of the Supcon over plant
// components), and that Supcon's supervisor and control data. No prompts
// and no reports: the dialogs ask for the names and report the outcomes
// (devtools/compositions.h writes the supervisor's report).
//
// A composition runs in steps: the first two components, then the result so
// far with each further component. The result so far stays in memory, so
// only it, one component and their product are held at a time; each product
// is built by the product engine (memory in proportion to the reachable
// pairs). The composition is handed to the caller, which files it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/products.h"
#include "des/sets.h"

// The correspondence table of a k-way composition: per composed state, the
// state of each component it was formed from. Rows are kept in one block,
// every row as wide as the widest (a cell never set holds -1); the
// compositions set every column of every row, so each row has exactly its
// cells. Cells are 64-bit: component states above 65535 stay exact.
struct correspondence_table {
    int64_t rows = 0;
    int64_t width = 0;
    std::vector<int64_t> cells;  // rows * width, row by row
};

// Cell (row, column) = value, growing the table as needed; a negative row
// or column sets nothing.
void correspondence_set(correspondence_table& table, int64_t row, int64_t column, int64_t value);
inline int64_t correspondence_cell(const correspondence_table& table, int64_t row, int64_t column)
{
    return table.cells[static_cast<size_t>(row * table.width + column)];
}
void correspondence_copy(correspondence_table& copy, const correspondence_table& source);
void correspondence_free(correspondence_table& table);

enum class composition_kind {
    sync,  // synchronous product over the union of the components' events
    meet,  // meet (common events only)
};

enum class composition_status {
    done,
    input_unreadable,  // an input could not be read (an allocation failure sets out_of_memory_flag)
    write_failed,      // `failed_file` could not be written
};

struct composition_outcome {
    composition_status status = composition_status::done;
    std::string failed_file;  // the path that could not be written
};

// Compose the components named in `components` (at least one) into
// `composition`; nothing is written. For a sync,
// `events` is the union of the components' events: every component is
// selflooped with the events of it that it lacks. Row p of `table` holds,
// for composed state p, the state of each component it was formed from.
// With one component the composition is that component, one cell per row.
composition_outcome compose_components(composition_kind kind,
                                       const std::vector<std::string>& components,
                                       const event_set& events, des& composition,
                                       correspondence_table& table);

// The supervisor over plant components: the plant PLANT composed (a sync
// over `events`) from `plants` and written as <plant_name>.DES, the Supcon
// of PLANT and <spec_name> written as <super_name>.DES and its control data
// as <super_name>.DAT.
struct supcon_components_result {
    des plant;                    // PLANT as composed
    correspondence_table table;   // component states of every PLANT state
    des supervisor;               // DES3
    product_state_map map;        // per DES3 state: PLANT state + NP * DES2 state
    des control;                  // per DES3 state: its disabled events
};
composition_outcome supcon_components_compute(const std::vector<std::string>& plants,
                                              const event_set& events,
                                              const std::string& plant_name,
                                              const std::string& spec_name,
                                              const std::string& super_name,
                                              supcon_components_result& result);
