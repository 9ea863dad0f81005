// The Localize dialog in-process on the two-machine buffer case, with the
// real child for the product check (or a stand-in that fails it): the
// controllers and log entries of each answer, the product question, the
// refused controller names and a product-check file left from before. It
// runs alone, with a plain filing, which files directly.
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "des/des_file.h"
#include "des/des_file_sections.h"
#include "des/products.h"
#include "des/supcon.h"
#include "dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "e2e_support.h"
#include "screen_capture.h"
#include "base/files.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "services/terminal.h"

namespace {

const char WORK_DES[] = "$$$$$$$$$$";

class LocalizeDialog : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        program_path = install_kav_binary(program.path);
        write_text_file(program.file("mola.ini"), user.path + "\nCLOCK 0\n");
        // Two machines feeding through a one-slot buffer; SUPER is the
        // supremal controllable sublanguage of the buffer specification.
        des m1 = e2e::make_des(2, {{0, 11, 1}, {1, 12, 0}}, {0});
        des m2 = e2e::make_des(2, {{0, 21, 1}, {1, 22, 0}}, {0});
        des plant;
        std::vector<int64_t> codes;
        sync_product_hashed(m1, m2, plant, codes);
        des spec = e2e::make_des(
            2, {{0, 11, 0}, {0, 22, 0}, {0, 12, 1}, {1, 11, 1}, {1, 22, 1}, {1, 21, 0}}, {0});
        des super;
        supcon_des(plant, spec, super);
        ASSERT_EQ(super.size(), 6u);
        for (auto& [name, d] : std::vector<std::pair<std::string, des*>>{
                 {"M1", &m1}, {"M2", &m2}, {"PLANT", &plant}, {"SUPER", &super}})
            ASSERT_EQ(write_des_file(name, *d, 0), 0);
    }
    void run(const std::string& keys)
    {
        console_set_test_keys(keys);
        run_as_choice(localize_procedure, filing_way::plain);
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
    }
    des load(const std::string& name)
    {
        des d;
        int64_t init = 0;
        EXPECT_EQ(read_des_file(name, d, init), 1) << name;
        return d;
    }
    std::vector<std::vector<int64_t>> triples(const std::string& name)
    {
        return e2e::des_triples(load(name));
    }
    bool exists(const std::string& name, const char* ext = ".DES")
    {
        return file_exists(user.file(name + ext));
    }
    bool screen_has(const std::string& text) { return screen_dump().find(text) != std::string::npos; }
    std::string makeit() { return read_text_file(makeit_path()); }
};

// The names, k and components of the buffer case, up to the SUPER prompt.
const std::string INPUTS = "PLANT\r2\rM1\rM2\r";

TEST_F(LocalizeDialog, BufferCaseWithEachAnswer)
{
    struct answer_case {
        const char* name;
        std::string answers;  // clean-up, confirmation
        bool cleaned;
        std::string log_tail;
        const char* screen;
    } cases[] = {
        {"clean-up, check", "yy", true, "true = ControlEqu(PLANT,(LOC1,LOC2), SUPER)\n\n",
         "Localization succeeds!"},
        {"no clean-up, check", "n\r", false, "true = ControlEqu(PLANT,(LOC1,LOC2), SUPER)\n\n",
         "Localization succeeds!"},
        {"check declined", "yn", true, "", nullptr},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_screen();
        std::remove(makeit_path().c_str());
        for (const char* loc : {"LOC1", "LOC2"}) {
            std::remove(user.file(std::string(loc) + ".DES").c_str());
            std::remove(user.file(std::string(loc) + ".DAT").c_str());
        }
        run(INPUTS + "SUPER\rLOC1\rLOC2\r" + c.answers + "\r");
        for (const char* loc : {"LOC1", "LOC2"}) {
            SCOPED_TRACE(loc);
            EXPECT_EQ(load(loc).size(), 2u);
            EXPECT_EQ(exists(loc, ".DAT"), !c.cleaned);
        }
        des loc1 = load("LOC1"), loc2 = load("LOC2");
        EXPECT_EQ(makeit(),
                  "LOC1 = Localize(PLANT,M1,SUPER)  (2," +
                      std::to_string(count_transitions(loc1)) +
                      ")\n\nLOC2 = Localize(PLANT,M2,SUPER)  (2," +
                      std::to_string(count_transitions(loc2)) + ")\n\n" + c.log_tail);
        if (c.screen)
            EXPECT_TRUE(screen_has(c.screen)) << screen_dump();
        else
            EXPECT_FALSE(screen_has("Localization"));
        EXPECT_FALSE(exists(WORK_DES));
        EXPECT_FALSE(file_exists(work.file("tmp.$$$")));
    }
    // LOC1 keeps M1's control alone: 11 is disabled once M1 has filled the
    // buffer (12) until M2 takes the part (21); the clean-up dropped the
    // selfloops that control nothing.
    EXPECT_EQ(triples("LOC1"),
              (std::vector<std::vector<int64_t>>{{0, 11, 0}, {0, 12, 1}, {1, 21, 0}}));
}

// PLANT2 typed as M1: M1 || M1 is not PLANT. Declining (n, Enter or any key
// but y) returns to the menu; y goes on without the check and its line.
TEST_F(LocalizeDialog, PlantThatIsNotTheProduct)
{
    for (const char* key : {"n", "\r", "x"}) {
        SCOPED_TRACE(key);
        clear_screen();
        run(std::string("PLANT\r2\rM1\rM1\r") + key);
        EXPECT_TRUE(screen_has("Input PLANT is not the synchronous product of input PLANT components,"));
        EXPECT_EQ(makeit(), "");
        EXPECT_FALSE(exists("LOC1"));
        EXPECT_FALSE(exists(WORK_DES));
    }
    clear_screen();
    run("PLANT\r2\rM1\rM1\rySUPER\rLOC1\rLOC2\ry\r");
    EXPECT_FALSE(screen_has("Confirm localization"));
    const std::string log = makeit();
    EXPECT_EQ(log.rfind("LOC1 = Localize(PLANT,M1,SUPER)  (", 0), 0u) << log;
    EXPECT_NE(log.find("LOC2 = Localize(PLANT,M1,SUPER)  ("), std::string::npos) << log;
    EXPECT_EQ(log.find("ControlEqu"), std::string::npos) << log;
}

// A controller named like a file the run still reads, or like an earlier
// controller, is refused at its prompt and asked again.
TEST_F(LocalizeDialog, RefusesControllerNamesOfItsInputs)
{
    const auto super_before = triples("SUPER");
    const auto plant_before = triples("PLANT");
    const auto m2_before = triples("M2");
    run(INPUTS + "SUPER\rSUPER\rPLANT\rM2\rLOC1\rLOC1\rLOC2\ryy\r");
    EXPECT_EQ(triples("SUPER"), super_before);
    EXPECT_EQ(triples("PLANT"), plant_before);
    EXPECT_EQ(triples("M2"), m2_before);
    EXPECT_NE(makeit().find("true = ControlEqu(PLANT,(LOC1,LOC2), SUPER)"), std::string::npos);
}

TEST_F(LocalizeDialog, RefusalMessages)
{
    struct refusal_case {
        std::string keys;
        const char* message;
    } cases[] = {
        {"PLANT\r", "Filename PLANT is the name of PLANT!"},
        {"SUPER\r", "Filename SUPER is the name of SUPER!"},
        {"M2\r", "Filename M2 is the name of PLANT2!"},
        {"NEW\rNEW\r", "Filename NEW is the name of LOC1!"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.message);
        clear_screen();
        // Esc at the prompt asked again ends the dialog.
        run(INPUTS + "SUPER\r" + c.keys + "\x1b");
        EXPECT_TRUE(screen_has(c.message)) << screen_dump();
        EXPECT_EQ(makeit(), "");
    }
}

// A product-check file left from an earlier run equals PLANT; the child
// here fails (or claims success without writing a product): the check must
// not read the old file, so the dialog ends before SUPER is asked for.
TEST_F(LocalizeDialog, LeftoverProductFileNeverDecidesTheCheck)
{
    struct child_case {
        const char* name;
        const char* answer;
        bool out_of_memory;
    } cases[] = {
        {"input unreadable", "7", false},
        {"success without a result", "0", false},
        {"out of memory", "3", true},
    };
    const std::string record = program.file("prm.record");
    for (const child_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_screen();
        ASSERT_EQ(write_des_file(WORK_DES, load("PLANT"), 0), 0);
        use_recording_child(record, c.answer);
        run("PLANT\r2\rM1\rM1\r\r");  // Enter: the closing wait
        EXPECT_NE(read_text_file(record).find("\n3\n$$$$$$$$$$\n2\nM1\nM1\n"), std::string::npos)
            << read_text_file(record);
        EXPECT_FALSE(screen_has("SUPER ...")) << screen_dump();
        EXPECT_EQ(screen_has("Problem too large -- out of memory!"), c.out_of_memory);
        EXPECT_TRUE(screen_has("Press <Enter> to return to KAV Procedures"));
        EXPECT_FALSE(exists(WORK_DES));
        EXPECT_EQ(makeit(), "");
        EXPECT_EQ(out_of_memory_flag, 0);
    }
}

// A component that exists but cannot be read ends the dialog at once, with
// only the wait for Enter: no product check runs.
TEST_F(LocalizeDialog, UnreadableComponentEndsTheDialog)
{
    write_text_file(user.file("BROKEN.DES"), "not a DES");
    use_recording_child(program.file("prm.record"), "0");
    run("PLANT\r2\rM1\rBROKEN\r\r");
    EXPECT_FALSE(file_exists(program.file("prm.record")));
    EXPECT_TRUE(screen_has("Press <Enter> to return to KAV Procedures"));
    EXPECT_EQ(makeit(), "");
}

// A supervisor whose file claims 10^8 states cannot be held under a 1 GB
// address space: the run ends with the out-of-memory message, no log and no
// controller, and the program goes on to the wait for Enter.
TEST_F(LocalizeDialog, OutOfMemoryWhileComputing)
{
#ifdef KAV_SANITIZED
    GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
#endif
    file_sections big;
    big.count.clear();
    put_i64(big.count, 100000000);
    big.markers.clear();
    put_i64(big.markers, 99999999), put_i64(big.markers, -1);
    write_text_file(user.file("BIG.DES"), big.bytes());
    const std::string dump = screen_when_keys_run_out(
        work.file("screen.txt"), INPUTS + "BIG\rLOC1\rLOC2\ry", [] {
            struct rlimit lim = {rlim_t{1} << 30, rlim_t{1} << 30};
            setrlimit(RLIMIT_AS, &lim);
            run_as_choice(localize_procedure, filing_way::plain);
        });
    const std::vector<std::string> rows = dump_rows(dump);
    ASSERT_EQ(rows.size(), 25u) << dump;
    EXPECT_EQ(rows[22].rfind("Problem too large -- out of memory!", 0), 0u) << dump;
    EXPECT_EQ(rows[23].rfind("Press <Enter> to return to KAV Procedures", 0), 0u) << dump;
    EXPECT_EQ(makeit(), "");
    EXPECT_FALSE(exists("LOC1"));
}

// The controllers are logged before the confirmation question: Esc there
// leaves them with their entries; an entry that could not be added is said
// at a closing wait then, and not at some later procedure's.
TEST_F(LocalizeDialog, EscAtTheConfirmationAfterTheControllersAreLogged)
{
    run(INPUTS + "SUPER\rLOC1\rLOC2\ry\x1b");
    EXPECT_TRUE(exists("LOC1") && exists("LOC2"));
    EXPECT_EQ(makeit().rfind("LOC1 = Localize(PLANT,M1,SUPER)  (2,", 0), 0u) << makeit();
    EXPECT_NE(makeit().find("\n\nLOC2 = Localize(PLANT,M2,SUPER)  (2,"), std::string::npos);
    EXPECT_EQ(makeit().find("ControlEqu"), std::string::npos);

    std::remove(makeit_path().c_str());
    ASSERT_EQ(mkdir(makeit_path().c_str(), 0755), 0);
    for (const char* loc : {"LOC1", "LOC2"})
        std::remove(user.file(std::string(loc) + ".DES").c_str());
    const std::vector<std::string> rows = dump_rows(screen_when_keys_run_out(
        work.file("screen.txt"), INPUTS + "SUPER\rLOC1\rLOC2\ry\x1b", as_choice(localize_procedure, filing_way::plain)));
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[22].rfind(LOG_ENTRY_LOST, 0), 0u) << rows[22];
    EXPECT_EQ(rows[23].rfind("Press <Enter> to return to KAV Procedures", 0), 0u) << rows[23];
    rmdir(makeit_path().c_str());
}

// Five components (the product of M1, M2, M1, M2, M1 is PLANT again): the
// shortened formula in the banner of the controller prompts.
TEST_F(LocalizeDialog, ShortenedFormulaForMoreThanThreeComponents)
{
    run("PLANT\r5\rM1\rM2\rM1\rM2\rM1\rSUPER\r\x1b");
    EXPECT_TRUE(screen_has("(LOC1, LOC2, ..., LOC5) = LOCALIZE(PLANT, (M1, M2, ..., M1), SUPER)"))
        << screen_dump();
}

}  // namespace

namespace {

// The processing line is on the terminal before the first controller is
// computed (a stand-in terminal records what is sent to it).
TEST_F(LocalizeDialog, ProcessingLineReachesTheTerminalFirst)
{
    bool shown_before = false;
    terminal_set_stand_in([&](const std::string (&rows)[25], int, int) {
        if (rows[STATUS_ROW].rfind("Processing:  Please wait...", 0) == 0 && !exists("LOC1"))
            shown_before = true;
    });
    run(INPUTS + "SUPER\rLOC1\rLOC2\ryn\r");
    terminal_set_stand_in({});
    EXPECT_TRUE(exists("LOC1"));
    EXPECT_TRUE(shown_before);
}

}  // namespace
