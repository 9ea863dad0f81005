// The k-way development compositions and the supervisor over plant
// components (see des/compositions.h).
#include "des/compositions.h"

#include <algorithm>
#include <utility>

#include "des/des_file.h"
#include "des/supcon.h"

// Cells are row-major with row * width + column; negative indices are ignored and the table grows
// to fit, new cells holding -1.
void correspondence_set(correspondence_table& table, int64_t row, int64_t column, int64_t value)
{
    if (row < 0 || column < 0)
        return;
    if (column >= table.width) {
        // Widen every row; the compositions widen the table on its first
        // row only, so this stays linear overall.
        const int64_t width = column + 1;
        // Example: width 2, 3 rows, column 4 gives width 5; each row's 2 cells are copied to the
        // start of its new row of 5 and the other 3 are -1.
        std::vector<int64_t> cells(static_cast<size_t>(table.rows * width), -1);
        for (int64_t r = 0; r < table.rows; ++r)
            std::copy_n(table.cells.begin() + r * table.width, table.width,
                        cells.begin() + r * width);
        table.cells.swap(cells);
        table.width = width;
    }
    if (row >= table.rows) {
        // New rows are appended at the end and filled with -1.
        table.cells.resize(static_cast<size_t>((row + 1) * table.width), -1);
        table.rows = row + 1;
    }
    table.cells[static_cast<size_t>(row * table.width + column)] = value;
}

void correspondence_copy(correspondence_table& copy, const correspondence_table& source)
{
    // The copy is built first, so if allocation fails `copy` keeps its old contents.
    correspondence_table made = source;
    copy = std::move(made);
}

void correspondence_free(correspondence_table& table)
{
    table = correspondence_table();
}

namespace {

bool read_input(const std::string& name, des& d)
{
    int64_t init = 0;
    // Success only when read_des_file returns 1; the initial-state value is discarded.
    return read_des_file(name, d, init) == 1;
}

composition_outcome write_failure(const std::string& name, int64_t init)
{
    // The reported path comes from des_file_path with the same name and init the failed write
    // used.
    return {composition_status::write_failed, des_file_path(name, init)};
}

// One cell per state of a single component: state x stands for itself.
void identity_table(correspondence_table& table, int64_t count)
{
    table = correspondence_table();
    table.width = 1;
    table.rows = count;
    table.cells.resize(static_cast<size_t>(count));
    for (int64_t x = 0; x < count; ++x)
        table.cells[static_cast<size_t>(x)] = x;
}

// The table of one step: row p takes the cells of row c mod N0 of the table
// so far and then the state c div N0 of the step's component. Every row gets
// every column, so the rows are laid out once instead of cell by cell.
void extend_table(correspondence_table& table, const product_state_map& map, int64_t n0)
{
    // The old table is moved out so its rows can be read while the new one is laid out.
    correspondence_table previous = std::move(table);
    table = correspondence_table();
    const int64_t column = previous.width;
    table.width = column + 1;
    table.rows = static_cast<int64_t>(map.size());
    table.cells.resize(map.size() * static_cast<size_t>(table.width));
    int64_t* out = table.cells.data();
    for (int64_t code : map) {
        // Row code mod n0 holds the earlier components' states and code div n0 is the new
        // component's state. Example: n0 = 3 and code 7 copy row 1 and append state 2.
        const int64_t* from = previous.cells.data() + (code % n0) * column;
        out = std::copy(from, from + column, out);
        *out++ = code / n0;
    }
}

}  // namespace

composition_outcome compose_components(composition_kind kind,
                                       const std::vector<std::string>& components,
                                       const event_set& events, des& composition,
                                       correspondence_table& table)
{
    // Both outputs are cleared first, so any early return leaves no stale generator or table.
    free_des(composition);
    correspondence_free(table);
    if (components.empty())
        return {composition_status::input_unreadable, {}};

    if (components.size() == 1) {
        if (!read_input(components[0], composition))
            return {composition_status::input_unreadable, {}};
        identity_table(table, static_cast<int64_t>(composition.size()));
        return {};
    }

    des product;
    product_state_map map;
    {
        des d1, d2;
        if (!read_input(components[0], d1) || !read_input(components[1], d2))
            return {composition_status::input_unreadable, {}};
        const int64_t n1 = static_cast<int64_t>(d1.size());
        // An empty first component makes the product empty without running it.
        if (!d1.empty()) {
            if (kind == composition_kind::sync)
                sync_product_over_events(d1, d2, product, false, events, nullptr, map);
            else
                meet_product(d1, d2, product, nullptr, map);
        }
        if (product.empty())
            map.clear();
        identity_table(table, n1);
        // Product state codes are split by n1, the first component's size: with n1 = 3, code 5
        // stands for state 2 of the first and state 1 of the second.
        extend_table(table, map, n1);
    }

    for (size_t r = 1; r + 1 < components.size(); ++r) {
        des current = std::move(product);
        product = des();
        map.clear();
        des next;
        if (!read_input(components[r + 1], next))
            return {composition_status::input_unreadable, {}};
        // Taken before current is freed; extend_table needs it to split this step's codes.
        const int64_t n0 = static_cast<int64_t>(current.size());
        if (kind == composition_kind::sync) {
            if (!current.empty() && !next.empty()) {
                event_set own, missing;
                collect_event_set(next, own);
                event_list_difference_append(missing, events, own);
                // Selflooping the events the next component lacks lets the meet act as the
                // synchronous product over `events`.
                selfloop_all_states(next, missing);
                meet_product(current, next, product, nullptr, map);
            }
        } else if (!current.empty()) {
            meet_product(current, next, product, nullptr, map);
        }
        if (product.empty())
            map.clear();
        free_des(current);
        free_des(next);
        // An empty product leaves no rows to extend, so the table is dropped.
        if (map.empty()) {
            correspondence_free(table);
        } else {
            extend_table(table, map, n0);
        }
    }
    composition.swap(product);
    return {};
}

composition_outcome supcon_components_compute(const std::vector<std::string>& plants,
                                              const event_set& events,
                                              const std::string& plant_name,
                                              const std::string& spec_name,
                                              const std::string& super_name,
                                              supcon_components_result& r)
{
    // Starts from an empty result so an early return leaves no partial data from a previous call.
    r = supcon_components_result();
    composition_outcome composed =
        compose_components(composition_kind::sync, plants, events, r.plant, r.table);
    if (composed.status != composition_status::done)
        return composed;
    // The plant is written under init 0 before the specification is read.
    if (write_des_file(plant_name, r.plant, 0) != 0)
        return write_failure(plant_name, 0);

    {
        des spec;
        if (!read_input(spec_name, spec))
            return {composition_status::input_unreadable, {}};
        if (!r.plant.empty())
            meet_product(r.plant, spec, r.supervisor, nullptr, r.map);
        if (r.supervisor.empty())
            r.map.clear();
    }
    // Trimming and shaving both update r.map alongside the supervisor, so the map keeps matching
    // its states.
    trim_des_with_pair_map(r.supervisor, r.map);
    supcon_shave(r.plant, r.supervisor, r.map);
    if (write_des_file(super_name, r.supervisor, 0) != 0)
        return write_failure(super_name, 0);

    {
        des product;
        product_state_map product_map;
        // The meet of the plant and the final supervisor is what condat_table reads, together with
        // its pair map.
        meet_product(r.plant, r.supervisor, product, nullptr, product_map);
        if (product.empty())
            product_map.clear();
        condat_table(r.plant, static_cast<int64_t>(r.supervisor.size()), product, product_map,
                     r.control);
    }
    // The control data are written under the supervisor's name with init -1, after the supervisor
    // itself.
    if (write_des_file(super_name, r.control, -1) != 0)
        return write_failure(super_name, -1);
    return {};
}
