// kav on a terminal of its own for the end-to-end tests that must see the
// screen while a run goes on: a tmux session 80x25 whose keys come through
// a FIFO, typed by the test as it goes. Header-only, beside e2e_support.h.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "test_support.h"

namespace e2e {

struct fifo_terminal {
    std::string socket, fifo;
    int keys = -1;

    // kav of `prog` run in `cwd` (its work directory when empty), with
    // `environment`: "NAME=VALUE ..." assignments of the test's own paths,
    // never a typed name.
    explicit fifo_terminal(const program& prog, const std::string& environment = "",
                           const std::string& cwd = "")
    {
        socket = prog.root.file("tmux.sock");
        fifo = prog.root.file("keys.fifo");
        ::unlink(fifo.c_str());
        mkfifo(fifo.c_str(), 0600);
        const std::string env = environment.empty() ? "" : "env " + environment + " ";
        tmux("new-session -d -s t -x 80 -y 25 \"cd '" + (cwd.empty() ? prog.work_dir : cwd) +
             "' && " + env + "'" + prog.binary + "' -autotest '" + fifo +
             "'; echo KAV-ENDED; sleep 60\"");
        within(60, [&] {
            keys = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return keys >= 0;
        });
        if (keys >= 0)
            fcntl(keys, F_SETFL, 0);
    }
    ~fifo_terminal()
    {
        end();
        tmux("kill-server");
        ::unlink(fifo.c_str());
    }
    fifo_terminal(const fifo_terminal&) = delete;
    fifo_terminal& operator=(const fifo_terminal&) = delete;

    std::string tmux(const std::string& args) const { return tmux_command(socket, args); }
    bool type(const std::string& k) const
    {
        return keys >= 0 && write(keys, k.data(), k.size()) == static_cast<ssize_t>(k.size());
    }
    std::vector<std::string> rows() const
    {
        std::vector<std::string> r = tmux_pane_rows(socket);
        r.resize(25);
        return r;
    }
    std::string pane() const { return tmux("capture-pane -p -t t"); }
    std::string row(int r) const { return rows()[static_cast<size_t>(r)]; }
    // Waits for `text` in row `r` (the bound only turns a hang into a
    // failure).
    bool wait_for(int r, const std::string& text) const
    {
        return within(60, [&] { return row(r).find(text) != std::string::npos; });
    }
    // The message that ends on row 22 (show_message): rows 20 to 22, each
    // without its trailing blanks, joined by one blank.
    std::string message() const
    {
        const std::vector<std::string> r = rows();
        std::string joined;
        for (int i = 20; i <= 22; ++i) {
            std::string line = r[static_cast<size_t>(i)];
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            joined += (joined.empty() ? "" : " ") + line;
        }
        return joined;
    }
    // Waits for `text` in that message, whichever rows it takes.
    bool wait_for_message(const std::string& text) const
    {
        return within(60, [&] { return message().find(text) != std::string::npos; });
    }
    bool wait_for_text(const std::string& text) const
    {
        return within(60, [&] { return pane().find(text) != std::string::npos; });
    }
    // The keys end: the program ends; true once it has.
    bool end()
    {
        if (keys >= 0)
            close(keys);
        keys = -1;
        return within(30, [&] { return pane().find("KAV-ENDED") != std::string::npos; });
    }
};

// The hidden files of a directory (temporaries, records, kept copies),
// sorted.
inline std::vector<std::string> hidden_names(const std::string& dir)
{
    std::vector<std::string> hidden;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name[0] == '.' && name != "." && name != "..")
                hidden.push_back(name);
        }
        closedir(d);
    }
    std::sort(hidden.begin(), hidden.end());
    return hidden;
}

}  // namespace e2e
