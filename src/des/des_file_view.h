// A generator's transition lists, read as a computation reaches them: from a
// `des` in memory, or from a DES file that was checked whole on opening and
// stays mapped, its lists decoded only for the states a computation asks
// for. An operation over a large file that touches few of its states then
// costs in proportion to those states, beside one pass over the file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/des_file.h"

// The file changed under an open view: a state's list is no longer valid.
struct des_file_view_error : std::runtime_error {
    des_file_view_error() : std::runtime_error("DES file changed while being read") {}
};

// What an operation reads of a generator, state by state.
class des_rows {
public:
    virtual ~des_rows() = default;
    virtual size_t size() const = 0;
    virtual bool marked(size_t q) const = 0;
    // The list of q as a generator holds it (sorted, no pair twice); it may
    // be built in `scratch` and then stays valid until the next call with it.
    virtual const std::vector<des_transition>& row(size_t q, std::vector<des_transition>& scratch) const = 0;
    virtual uint64_t transitions() const = 0;
    // The whole generator (built on the first call for a file).
    virtual const des& whole() = 0;
};

// A generator in memory.
class des_memory_rows final : public des_rows {
public:
    explicit des_memory_rows(const des& d) : d_(d) {}
    size_t size() const override { return d_.size(); }
    bool marked(size_t q) const override { return (d_[q].flags & STATE_MARKED) != 0; }
    const std::vector<des_transition>& row(size_t q, std::vector<des_transition>&) const override
    {
        return d_[q].transitions;
    }
    uint64_t transitions() const override { return static_cast<uint64_t>(count_transitions(d_)); }
    const des& whole() override { return d_; }

private:
    const des& d_;
};

// A .DES file. open reads it as read_des does (the same checks, the label
// merge and question, a relabelling), so an open view stands for exactly
// the generator read_des gives; only the form differs.
class des_file_view final : public des_rows {
public:
    // As read_des(name, d, init) with init 0; on failure the view is empty.
    // A file larger than DES_INDEXED_FILE_LIMIT fails.
    des_read_outcome open(const std::string& name);

    size_t size() const override { return indexed() ? static_cast<size_t>(rows_.count) : whole_.size(); }
    bool marked(size_t q) const override
    {
        return indexed() ? rows_.marked_states[q] : (whole_[q].flags & STATE_MARKED) != 0;
    }
    // Throws des_file_view_error when the file changed since it was opened.
    const std::vector<des_transition>& row(size_t q, std::vector<des_transition>& scratch) const override;
    uint64_t transitions() const override;
    // The index and mapping are given up for the generator; throws as row.
    const des& whole() override;

private:
    bool indexed() const { return rows_.file.data != nullptr; }
    des_row_index rows_;
    des whole_;  // after a relabelling on reading, or once asked for
};
