// The generator views: lists from memory, or decoded from a mapped file.
#include "des/des_file_view.h"

des_read_outcome des_file_view::open(const std::string& name)
{
    int64_t init = 0;
    free_des(whole_);
    return read_des_rows(name, whole_, init, rows_);
}

const std::vector<des_transition>& des_file_view::row(size_t q, std::vector<des_transition>& scratch) const
{
    // With no mapped file, a row comes straight from whole_ and scratch is left untouched.
    if (!indexed())
        return whole_[q].transitions;
    // A row that no longer decodes means the file changed after open checked it.
    if (!rows_.row(static_cast<int64_t>(q), scratch))
        throw des_file_view_error();
    return scratch;
}

uint64_t des_file_view::transitions() const
{
    return indexed() ? rows_.records : static_cast<uint64_t>(count_transitions(whole_));
}

const des& des_file_view::whole()
{
    // Once the index is expanded into whole_, it is replaced by an empty one, so indexed() turns
    // false and every later call reads whole_.
    if (indexed()) {
        if (!rows_.expand(whole_))
            throw des_file_view_error();
        rows_ = des_row_index();
    }
    return whole_;
}
