// The report of the Supcon over plant components (see devtools/compositions.h).
#include "devtools/compositions.h"

#include <cinttypes>
#include <cstdio>

#include "base/files.h"
#include "base/replace_file.h"

// Each line reads a product state from r.map[i]: for np = 3 and map 7, the plant state is 7 % 3 =
// 1 and the DES2 state is 7 / 3 = 2.
bool write_supcon_components_report(const std::string& path, const supcon_components_result& r)
{
    const int64_t np = static_cast<int64_t>(r.plant.size());
    return replace_file_with(path, [&](FILE* f) {
        for (size_t i = 0; i < r.control.size(); ++i) {
            const std::vector<des_transition>& disabled = r.control[i].transitions;
            // A supervisor state whose control entry holds no transitions has nothing disabled and
            // gets no line.
            if (disabled.empty())
                continue;
            // The plant state picks the row of r.table, and the loop prints one cell per component
            // column.
            const int64_t plant_state = r.map[i] % np;
            std::fputc('(', f);
            for (int64_t j = 0; j < r.table.width; ++j)
                std::fprintf(f, "%5" PRId64 " ", correspondence_cell(r.table, plant_state, j));
            std::fprintf(f, "), (%5" PRId64 " ) -- --%5zu: ", r.map[i] / np, i);
            for (const des_transition& t : disabled)
                std::fprintf(f, "%5d ", t.event);
            std::fputc('\n', f);
        }
    });
}
