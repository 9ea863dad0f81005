// The texts that name files, said on a real 80x25 terminal (kav under tmux,
// its keys through a FIFO) with the longest names: a result of 20 letters
// with its extension, and its kept copy, a replacement temporary with a
// process id of the kernel's largest pid_max (7 digits). Each text is said
// whole, on row 22 or, when it runs past a row, on rows 21 and 22, and no
// name is split between the two. The recoveries are set off by records
// planted in the user directory, as a killed filing leaves them, whose
// writer is gone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "fifo_terminal.h"
#include "test_support.h"
#include "torn_natobs.h"

namespace {

using terminal = e2e::fifo_terminal;

const std::string NAME = "ABCDEFGHIJKLMNOPQRST";  // the longest name a prompt takes
const std::string TARGET = NAME + ".DES";
const std::string KEPT = "." + TARGET + ".tmp4194303-AbCdEf";
const std::string SPACED = "ABCDEFGHI JKLMNOPQRS";
const std::string SPACED_KEPT = "." + SPACED + ".DES.tmp4194303-AbCdEf";
const std::string STAGED = "." + TARGET + ".tmp4194303-StAgEd";
const std::string RECORD = ".kavfiling";

std::string trimmed(std::string row)
{
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row;
}

// Whether rows 21 and 22 say `text` whole, each of `names` on one row: the
// text on row 22 alone (row 21 then holds what the screen had there), or
// broken at a blank across the two.
bool says_whole(const std::vector<std::string>& rows, const std::string& text,
                const std::vector<std::string>& names)
{
    const std::string upper = trimmed(rows[21]), lower = trimmed(rows[22]);
    const bool one_row = lower == text;
    if (!one_row && upper + " " + lower != text)
        return false;
    for (const std::string& name : names)
        if (lower.find(name) == std::string::npos && (one_row || upper.find(name) == std::string::npos))
            return false;
    return true;
}

std::string field(const std::string& text)
{
    return std::to_string(text.size()) + ":" + text + " ";
}

// A record of a dead writer with one member: `target`, its staged file
// `source` ("" when none), `kept` (had_old when not empty), and one new file
// of stamp `made` ("<device> <inode> <size> <mtime s> <mtime ns>").
std::string record_text(const std::string& target, const std::string& kept, const std::string& made,
                        const std::string& source = "")
{
    return "KAV filing record 3\nwriter " + std::to_string(torn_natobs::ended_pid()) + "\nfile " +
           field(target) + field(source) + field(kept) + (kept.empty() ? "0 " : "1 ") + "0 1 " + made +
           "\nend\n";
}

struct texts_case {
    const char* name;
    // Lays out the user directory (TARGET written already) and plants the
    // record; returns the text the recovery is to say.
    std::function<std::string(const e2e::program&)> plant;
    std::vector<std::string> names;
    // The environment of kav; a fault it injects fails the start's
    // recovery only, so the choice's recovery is not looked at then.
    std::string environment = "";
};

class NamedFilesTexts : public ::testing::Test {
protected:
    e2e::program prog;

    void SetUp() override
    {
        if (!program_on_path("tmux")) {
            GTEST_SKIP() << "tmux is not installed";
        }
    }

    void prepare()
    {
        torn_natobs::prepare(prog);
        ASSERT_TRUE(prog.write_des(NAME, torn_natobs::old_qh_des()));
    }

    std::string stamp(const std::string& name, long long size_change = 0) const
    {
        struct stat st;
        EXPECT_EQ(lstat(prog.user_file(name).c_str(), &st), 0) << name;
        return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
               std::to_string(st.st_size + size_change) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
               std::to_string(st.st_mtim.tv_nsec);
    }
    void plant(const std::string& text) const { write_text_file(prog.user_file(RECORD), text); }
};

// The recovery's stops, each said on the introduction (the recovery at the
// start) and again at the next choice, over the procedures menu.
TEST_F(NamedFilesTexts, EveryStopOfTheRecoveryNamesItsFilesWhole)
{
    const std::vector<texts_case> cases = {
        {"the result written over by hand, its earlier file kept",
         [this](const e2e::program& p) {
             write_text_file(p.user_file(KEPT), "the earlier file\n");
             plant(record_text(TARGET, KEPT, "0 1 0 0 0"));
             return TARGET + " (" + KEPT + "): changed, filing not undone";
         },
         {KEPT, TARGET}},
        {"names with blanks, as a prompt takes them",
         [this](const e2e::program& p) {
             EXPECT_TRUE(p.write_des(SPACED, torn_natobs::old_qh_des()));
             write_text_file(p.user_file(SPACED_KEPT), "the earlier file\n");
             plant(record_text(SPACED + ".DES", SPACED_KEPT, "0 1 0 0 0"));
             return SPACED + ".DES (" + SPACED_KEPT + "): changed, filing not undone";
         },
         {SPACED_KEPT, SPACED + ".DES"}},
        {"the kept copy gone",
         [this](const e2e::program&) {
             plant(record_text(TARGET, KEPT, stamp(TARGET)));
             return TARGET + ": changed, filing not undone";
         },
         {TARGET}},
        {"a new file written over in place, with no earlier file",
         [this](const e2e::program&) {
             plant(record_text(TARGET, "", stamp(TARGET, 1)));
             return TARGET + ": changed, filing not undone";
         },
         {TARGET}},
        {"a staged file that cannot be removed",
         [this](const e2e::program& p) {
             write_text_file(p.user_file(STAGED), "the new file\n");
             plant(record_text(TARGET, "", stamp(STAGED), STAGED));
             return "Torn filing not undone (No space left on device): " + STAGED;
         },
         {STAGED},
         "KAV_FAIL_STEP=1"},
    };
    for (const texts_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(prepare());
        const std::string text = c.plant(prog);
        terminal t(prog, c.environment);
        EXPECT_TRUE(e2e::within(60, [&] { return says_whole(t.rows(), text, c.names); })) << t.pane();
        if (!c.environment.empty()) {
            EXPECT_TRUE(t.end());
            continue;
        }
        ASSERT_TRUE(t.type(" T"));
        ASSERT_TRUE(t.wait_for(3, "KAV PROCEDURES")) << t.pane();
        ASSERT_TRUE(t.type("2"));
        EXPECT_TRUE(e2e::within(60, [&] {
            return t.row(23).find("Press <Enter> to return") != std::string::npos &&
                   says_whole(t.rows(), text, c.names);
        })) << t.pane();
        // Left with Enter, the menu is whole again.
        ASSERT_TRUE(t.type("\r"));
        EXPECT_TRUE(t.wait_for(21, "User directory: ")) << t.pane();
        EXPECT_TRUE(t.wait_for(22, "Number files: ")) << t.pane();
        EXPECT_TRUE(t.end());
    }
}

// A recovery at the lock that puts back the very file the choice was given
// as its input: the choice stops and names it, on the Trim's own screen.
TEST_F(NamedFilesTexts, AnInputPutBackByARecoveryIsNamedWhole)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    terminal t(prog);
    ASSERT_TRUE(t.type(" T"));
    ASSERT_TRUE(t.wait_for(3, "KAV PROCEDURES")) << t.pane();
    ASSERT_TRUE(t.type("2"));
    ASSERT_TRUE(t.wait_for_text("Enter name of DES1")) << t.pane();
    ASSERT_TRUE(t.type(NAME + "\r"));
    ASSERT_TRUE(t.wait_for_text("Assign new name")) << t.pane();
    // Another instance's filing, torn after it put a new TARGET in place.
    // (The new one first: its write sweeps the leftovers of a dead writer.)
    const std::string earlier = read_text_file(prog.user_file(TARGET));
    ASSERT_TRUE(prog.write_des(NAME, torn_natobs::mid_des()));
    write_text_file(prog.user_file(KEPT), earlier);
    plant(record_text(TARGET, KEPT, stamp(TARGET)));
    ASSERT_TRUE(t.type("n"));
    const std::string text = TARGET + " was put back by the undo of an interrupted filing; run the procedure again";
    EXPECT_TRUE(e2e::within(60, [&] {
        return t.row(23).find("Press <Enter> to return") != std::string::npos &&
               says_whole(t.rows(), text, {TARGET});
    })) << t.pane();
    EXPECT_NE(t.pane().find("Enter name of DES1"), std::string::npos) << "the Trim's screen is lost";
    ASSERT_TRUE(t.type("\rXX"));
    EXPECT_TRUE(t.end());
}

// A file that cannot be written in a user directory of a long path: row 22
// names it whole at the end of the path, whose middle is left out so that
// the text keeps to the row; nothing runs onto the rows below.
TEST_F(NamedFilesTexts, AFileThatCannotBeWrittenIsNamedWholeAtTheEndOfALongPath)
{
    std::string dir = prog.user_dir;
    for (int i = 0; i < 12; ++i) {
        dir += "/directory" + std::to_string(i);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    }
    prog.user_dir = dir;
    write_text_file(prog.program_dir + "/mola.ini", dir + "\nCLOCK 0\n");
    ASSERT_TRUE(prog.write_des("G", torn_natobs::trim_des()));
    const std::string file = "/" + NAME + ".PDS";
    terminal t(prog, "KAV_TEST_FAIL_REPLACE=" + NAME + ".PDS");
    ASSERT_TRUE(t.type(" T"));
    ASSERT_TRUE(t.wait_for(3, "KAV PROCEDURES")) << t.pane();
    ASSERT_TRUE(t.type("FEG\rt" + NAME + "\r"));
    ASSERT_TRUE(t.wait_for(23, "Press <Enter> to return")) << t.pane();
    const std::string row = trimmed(t.row(22));
    EXPECT_EQ(row.rfind("Error writing file: " + dir.substr(0, 3) + "...", 0), 0u) << t.pane();
    EXPECT_GE(row.size(), file.size());
    EXPECT_EQ(row.substr(row.size() - std::min(row.size(), file.size())), file) << t.pane();
    EXPECT_LE(row.size(), 79u);
    EXPECT_EQ(trimmed(t.row(24)), "") << t.pane();
    ASSERT_TRUE(t.type("\rXX"));
    EXPECT_TRUE(t.end());
}

// A document opener that fails at once, at a path too long to stand with
// the document's on one row: the document's path ends row 21, the opener
// and how it ended are row 22, each file's name whole.
TEST_F(NamedFilesTexts, AnOpenerThatFailsIsNamedWholeBesideTheDocument)
{
    write_text_file(prog.user_file("MAKEIT.TXT"), torn_natobs::OLD_LOG);
    const std::string opener_name = "an-opener-of-documents-on-the-desktop.sh";
    const std::string opener = prog.root.file(opener_name);
    write_text_file(opener, "#!/bin/sh\nexit 3\n");
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    terminal t(prog, "KAV_OPEN=" + opener);
    ASSERT_TRUE(t.type(" T"));
    ASSERT_TRUE(t.wait_for(3, "KAV PROCEDURES")) << t.pane();
    ASSERT_TRUE(t.type("MA"));
    ASSERT_TRUE(t.wait_for(23, "Press <Enter> to return")) << t.pane();
    const std::string upper = trimmed(t.row(21)), lower = trimmed(t.row(22));
    const std::string document = "Could not open " + prog.user_file("MAKEIT.TXT") + ":";
    if (document.size() <= 79) {
        EXPECT_EQ(upper, document) << t.pane();
    }
    const std::string tail = "/" + opener_name + " exited with status 3";
    ASSERT_GE(lower.size(), tail.size()) << t.pane();
    EXPECT_EQ(lower.substr(lower.size() - tail.size()), tail) << t.pane();
    EXPECT_LE(upper.size(), 79u);
    EXPECT_LE(lower.size(), 79u);
    ASSERT_TRUE(t.type("\rXX"));
    EXPECT_TRUE(t.end());
}

}  // namespace
