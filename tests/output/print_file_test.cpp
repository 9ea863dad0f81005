// PRINT and FILE of DES, DAT and TXT files, driven by key strings in the
// interactive process. The printer is a file named by KAV_PRINTER; what
// reaches it or an output file is compared with the reports written
// directly, and every output failure must be reported, never taken for
// success.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "choice_support.h"
#include "des/ads_file.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "output/des_report.h"
#include "output/print_file.h"
#include "services/console.h"
#include "services/input.h"
#include "services/names.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::string capture(const std::function<void(FILE*)>& write)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    write(f);
    std::fclose(f);
    std::string text(data, size);
    std::free(data);
    return text;
}

// Three states, all marked, one vocal, four transitions, one of them with
// the empty event.
des all_marked()
{
    des d = alloc_state_array(3);
    for (des_state& s : d)
        s.flags = STATE_MARKED;
    d[1].vocal_output = vocal_word(20);
    add_transition_grow(d, 0, 1, 1);
    add_transition_grow(d, 1, 2, 2);
    add_transition_grow(d, 2, 4, 0);
    add_transition_grow(d, 2, EMPTY_EVENT, 1);
    return d;
}

des control_data()
{
    des t = alloc_state_array(3);
    t[0].transitions.push_back({0, 1});
    t[2].transitions.push_back({0, 3});
    t[2].transitions.push_back({0, 4});
    return t;
}

class print_file_fixture : public ::testing::Test {
protected:
    scratch_dir user, work;
    std::string printer;
    void SetUp() override
    {
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
        event_label_table.clear();
        out_of_memory_flag = 0;
        cancel_flag = 0;
        printer = work.file("printer");
        setenv("KAV_PRINTER", printer.c_str(), 1);
        clear_screen();
        ASSERT_EQ(write_des_file("G", all_marked(), 0), 0);
        ASSERT_EQ(write_des_file("CTRL", control_data(), -1), 0);
    }
    void TearDown() override
    {
        console_clear_test_keys();
        unsetenv("KAV_PRINTER");
        if (!saved_path.empty())
            setenv("PATH", saved_path.c_str(), 1);
    }
    // No KAV_PRINTER, and a search path of one folder of stand-ins.
    std::string saved_path;
    scratch_dir tools;
    void use_spooler(const std::string& lp_body)
    {
        const char* p = std::getenv("PATH");
        saved_path = p ? p : "/usr/bin:/bin";
        unsetenv("KAV_PRINTER");
        setenv("PATH", tools.path.c_str(), 1);
        if (lp_body.empty())
            return;
        write_text_file(tools.file("lp"), "#!/bin/sh\n" + lp_body);
        chmod(tools.file("lp").c_str(), 0755);
    }
    // Run `procedure` with `keys`; they must be used up exactly.
    void run(void (*procedure)(procedure_filing& filing), const std::string& keys)
    {
        console_set_test_keys(keys);
        run_as_choice(procedure);
        EXPECT_EQ(console_test_keys_left(), 0u) << keys;
    }
    std::string screen() { return screen_dump(); }
    bool on_screen(const std::string& text) { return screen().find(text) != std::string::npos; }
};

TEST_F(print_file_fixture, PrintDesToThePrinterUsesTheShortForm)
{
    // x is not an answer: echoed, asked again; Enter prints.
    run(print_des_procedure, "g\rx\r");
    EXPECT_EQ(read_text_file(printer), capture([](FILE* f) {
                  des_text_report(f, "G", all_marked(), 0, true);
              }));
    EXPECT_NE(read_text_file(printer).find("marker states: all\n"), std::string::npos);
    EXPECT_NE(screen().find("Print to LPT1?  (*y/n) x"), std::string::npos) << screen();
}

TEST_F(print_file_fixture, PrintReportsToFiles)
{
    run(print_des_procedure, "G\rnOUT\r");
    EXPECT_EQ(read_text_file(user.file("OUT.PDS")),
              capture([](FILE* f) { des_text_report(f, "G", all_marked(), 0, true); }));
    run(print_dat_procedure, "ctrl\rN" "OUT\r");
    EXPECT_EQ(read_text_file(user.file("OUT.PDT")),
              capture([](FILE* f) { dat_text_report(f, "CTRL", control_data()); }));
    EXPECT_FALSE(fs::exists(printer));
}

TEST_F(print_file_fixture, FileDesAsTextListsEveryMarkedState)
{
    run(file_des_procedure, "G\rtOUT\r\r");
    std::string text = read_text_file(user.file("OUT.PDS"));
    EXPECT_EQ(text, capture([](FILE* f) { des_text_report(f, "G", all_marked(), 0, false); }));
    EXPECT_EQ(text.find("marker states: all"), std::string::npos);
    EXPECT_EQ(screen_row_trimmed(22), "G.DES has been copied to OUT.PDS");
}

TEST_F(print_file_fixture, FileDesAsAdsReadsBackAsTheSameDes)
{
    // Enter picks ADS.
    run(file_des_procedure, "G\r\rBACK\r\r");
    EXPECT_EQ(screen_row_trimmed(22), "G.DES has been copied to BACK.ADS");
    des1_name = "G";
    EXPECT_EQ(read_text_file(user.file("BACK.ADS")),
              capture([](FILE* f) { write_ads_file(f, all_marked(), "G"); }));
    std::vector<ads_error> errors;
    des back;
    ASSERT_EQ(read_ads_file(user.file("BACK.ADS"), errors, back), 0);
    des expected = all_marked();
    ASSERT_EQ(back.size(), expected.size());
    for (size_t s = 0; s < back.size(); ++s) {
        EXPECT_EQ(back[s].flags & STATE_MARKED, expected[s].flags & STATE_MARKED);
        EXPECT_EQ(vocal_of(back[s]), vocal_of(expected[s]));
        ASSERT_EQ(back[s].transitions.size(), expected[s].transitions.size());
        for (size_t k = 0; k < back[s].transitions.size(); ++k)
            EXPECT_TRUE(transition_equal(back[s].transitions[k], expected[s].transitions[k]));
    }
}

TEST_F(print_file_fixture, FileDatAsTextAndPostScript)
{
    run(file_dat_procedure, "CTRL\raOUT\r\r");
    EXPECT_EQ(read_text_file(user.file("OUT.PDT")),
              capture([](FILE* f) { dat_text_report(f, "CTRL", control_data()); }));
    EXPECT_EQ(screen_row_trimmed(22), "CTRL.DAT has been copied to OUT.PDT");
    run(file_dat_procedure, "CTRL\rPOUT\r\r");
    std::string ps = read_text_file(user.file("OUT.PST"));
    EXPECT_EQ(ps.rfind("%! Generated by the KAV 1.0 Program.\n", 0), 0u);
    EXPECT_NE(ps.find("(CTRL is NOT CONTROLLABLE)N\n"), std::string::npos);
    EXPECT_EQ(screen_row_trimmed(22), "CTRL.DAT has been copied to OUT.PST");
}

TEST_F(print_file_fixture, PrintTxtSendsTheFileAndANewline)
{
    struct {
        const char* name;
        std::string content;
    } cases[] = {{"empty file", ""}, {"two lines, one without its end", "a\r\nb"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text_file(user.file("NOTE.TXT"), c.content);
        // Any key but Enter shows the request again.
        run(print_txt_procedure, "note\rx\r");
        EXPECT_EQ(read_text_file(printer), c.content + "\n");
    }
    fs::remove(printer);
    run(print_txt_procedure, "NOTE\r\x1b");
    EXPECT_FALSE(fs::exists(printer));
    EXPECT_EQ(cancel_flag, 1);
}

TEST_F(print_file_fixture, OutputFailuresAreReported)
{
    struct {
        const char* name;
        std::string printer_path;
        void (*procedure)(procedure_filing& filing);
        std::string keys;
        std::string reported;
    } cases[] = {
        {"printer that cannot be opened", "/nonexistent/lp0", print_des_procedure, "G\r\r\r",
         "Error writing file: /nonexistent/lp0"},
        {"printer whose writes fail", "/dev/full", print_dat_procedure, "CTRL\ry\r",
         "Error writing file: /dev/full"},
        {"text printed to a full device", "/dev/full", print_txt_procedure, "NOTE\r\r\r",
         "Error writing file: /dev/full"},
    };
    write_text_file(user.file("NOTE.TXT"), "text\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("KAV_PRINTER", c.printer_path.c_str(), 1);
        clear_screen();
        run(c.procedure, c.keys);
        EXPECT_EQ(screen_row_trimmed(22), c.reported);
        EXPECT_EQ(cancel_flag, 1);
    }
    // An output file that cannot be created: no "has been copied".
    ASSERT_EQ(mkdir(user.file("OUT.PDS").c_str(), 0755), 0);
    clear_screen();
    run(file_des_procedure, "G\rtOUT\ry\r");
    EXPECT_EQ(screen_row_trimmed(22), "Error writing file: " + user.file("OUT.PDS"));
    EXPECT_FALSE(on_screen("has been copied"));
}

// A FIFO that a print filter reads stands for a printer as a device does:
// the report goes into it, not refused as a report file would be.
TEST_F(print_file_fixture, PrinterFifoReceivesTheReport)
{
    const std::string fifo = work.file("filter.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("KAV_PRINTER", fifo.c_str(), 1);
    // The filter's end, open before the report is printed; the report is
    // small enough to wait in the pipe until it is read below.
    int filter = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(filter, 0);
    // Spare Enters answer the wait of a refusal, so that a refusal fails
    // here instead of waiting for a key.
    console_set_test_keys("G\r\r\r\r");
    run_as_choice(print_des_procedure);
    std::string received;
    char buf[4096];
    ssize_t n;
    while ((n = read(filter, buf, sizeof buf)) > 0)
        received.append(buf, static_cast<size_t>(n));
    close(filter);
    EXPECT_EQ(received, capture([](FILE* f) { des_text_report(f, "G", all_marked(), 0, true); }));
    EXPECT_EQ(screen_row_trimmed(22), "");
}

// A FIFO that nothing reads holds no print job for good: the wait for a
// reader is bounded and Esc ends it (silently, as any Esc); a reader that
// goes away mid-job fails the write, which is said, and never ends the
// program by SIGPIPE.
TEST_F(print_file_fixture, PrinterFifoWithoutAReaderOrWithOneThatGoesAway)
{
    const std::string fifo = work.file("filter.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("KAV_PRINTER", fifo.c_str(), 1);
    const std::string said = "Error writing file: " + fifo;
    write_text_file(user.file("NOTE.TXT"), "text\n");

    // No reader: Esc at the wait, then the wait over.
    clear_screen();
    run(print_txt_procedure, "NOTE\r\r\x1b");
    EXPECT_EQ(cancel_flag, 1);
    EXPECT_EQ(screen_row_trimmed(22), "");
    clear_screen();
    cancel_flag = 0;
    run(print_txt_procedure, "NOTE\r\r\r");
    EXPECT_EQ(screen_row_trimmed(22), said);
    EXPECT_EQ(cancel_flag, 1);

    // A filter that reads a little and goes: the text is larger than the
    // pipe holds, so the job is still being written when it goes.
    write_text_file(user.file("NOTE.TXT"), std::string(1 << 20, 'x'));
    const pid_t filter = fork();
    ASSERT_GE(filter, 0);
    if (filter == 0) {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[100];
        _exit(fd >= 0 && read(fd, buf, sizeof buf) > 0 ? 0 : 1);
    }
    clear_screen();
    cancel_flag = 0;
    run(print_txt_procedure, "NOTE\r\r\r");
    int status = 0;
    ASSERT_EQ(waitpid(filter, &status, 0), filter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(screen_row_trimmed(22), said);
    EXPECT_EQ(cancel_flag, 1);
}

// Without KAV_PRINTER a job goes to lp on the search path, the report on
// its standard input and nothing else handed to it.
TEST_F(print_file_fixture, PrintThroughTheSpooler)
{
    const std::string record = work.file("job");
    use_spooler("/bin/cat > '" + record + "'\necho \"$#\" >> '" + record + "'\n");
    write_text_file(user.file("NOTE.TXT"), "line one\nline two\n");
    struct {
        const char* name;
        void (*procedure)(procedure_filing& filing);
        std::string keys;
        std::string printed;
    } cases[] = {
        {"PRINT DES", print_des_procedure, "G\r\r",
         capture([](FILE* f) { des_text_report(f, "G", all_marked(), 0, true); })},
        {"PRINT DAT", print_dat_procedure, "CTRL\ry",
         capture([](FILE* f) { dat_text_report(f, "CTRL", control_data()); })},
        {"PRINT TXT", print_txt_procedure, "NOTE\r\r", "line one\nline two\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(record);
        clear_screen();
        run(c.procedure, c.keys);
        EXPECT_EQ(read_text_file(record), c.printed + "0\n");
        EXPECT_EQ(screen_row_trimmed(22), "");
    }
}

TEST_F(print_file_fixture, SpoolerFailuresAreReported)
{
    // Large enough that the writes outlast a spooler that reads nothing.
    write_text_file(user.file("BIG.TXT"), std::string(1 << 20, 'x'));
    struct {
        const char* name;
        std::string lp_body;
        std::string keys;
        std::string reported;
    } cases[] = {
        {"lp refuses the job with its reason",
         "/bin/cat >/dev/null\necho 'lp: Error - no default destination available.' >&2\nexit 1\n",
         "G\r\r\r", "Printing failed: lp: Error - no default destination available."},
        {"lp fails without a word", "/bin/cat >/dev/null\nexit 3\n", "G\r\r\r",
         "Printing failed: lp ended with status 3"},
        {"lp ends without reading", "exit 0\n", "BIG\r\r\r",
         "Printing failed: the report did not reach lp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_spooler(c.lp_body);
        clear_screen();
        run(c.keys.rfind("BIG", 0) == 0 ? print_txt_procedure : print_des_procedure, c.keys);
        EXPECT_EQ(screen_row_trimmed(22), c.reported);
        EXPECT_EQ(cancel_flag, 1);
    }
}

// No spooler and no KAV_PRINTER: the screen says so and nothing is written
// anywhere (in particular no /dev/lp0 is created); a KAV_PRINTER naming a
// device that is not there is an error, never a new file.
TEST_F(print_file_fixture, NoPrinterWritesNothing)
{
    const bool had_lp0 = fs::exists("/dev/lp0");
    use_spooler("");
    write_text_file(user.file("NOTE.TXT"), "text\n");
    char cwd_before[4096];
    ASSERT_TRUE(getcwd(cwd_before, sizeof cwd_before));
    struct {
        void (*procedure)(procedure_filing& filing);
        const char* keys;
    } cases[] = {{print_des_procedure, "G\r\r\r"}, {print_txt_procedure, "NOTE\r\r\r"}};
    for (const auto& [procedure, keys] : cases) {
        SCOPED_TRACE(keys);
        clear_screen();
        run(procedure, keys);
        EXPECT_EQ(screen_row_trimmed(22),
                  "No printer is available (lp was not found); KAV_PRINTER names one.");
        EXPECT_EQ(cancel_flag, 1);
    }
    if (!had_lp0) {
        EXPECT_FALSE(fs::exists("/dev/lp0"));
    }
    EXPECT_TRUE(fs::is_empty(work.path));
    EXPECT_TRUE(fs::is_empty(tools.path));

    const std::string device = "/dev/kav-test-no-such-printer";
    setenv("KAV_PRINTER", device.c_str(), 1);
    clear_screen();
    run(print_des_procedure, "G\r\r\r");
    EXPECT_EQ(screen_row_trimmed(22), "Error writing file: " + device);
    EXPECT_FALSE(fs::exists(device));
    fs::remove(device);
}

TEST_F(print_file_fixture, WrongKindOfFileIsRefused)
{
    // Control data stored under the DES extension, and a DES under the DAT one.
    fs::copy_file(user.file("CTRL.DAT"), user.file("C2.DES"));
    fs::copy_file(user.file("G.DES"), user.file("G2.DAT"));
    struct {
        void (*procedure)(procedure_filing& filing);
        std::string keys;
        const char* first;
        const char* second;
    } cases[] = {
        {print_des_procedure, "C2\r\r", "This is a DAT file.", "Use print DAT command."},
        {file_des_procedure, "C2\r\r", "This is a DAT file.", "Use file DAT command."},
        {print_dat_procedure, "G2\r\r", "This is a DES file.", "Use print DES command."},
        {file_dat_procedure, "G2\r\r", "This is a DES file.", "Use file DES command."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys + c.second);
        run(c.procedure, c.keys);
        EXPECT_EQ(screen_row_trimmed(1), c.first);
        EXPECT_EQ(screen_row_trimmed(2), c.second);
        EXPECT_EQ(cancel_flag, 1);
    }
    EXPECT_FALSE(fs::exists(printer));
}

TEST_F(print_file_fixture, EscWritesNothing)
{
    const std::string runs[] = {"G\r\x1b", "\x1b"};
    for (const std::string& keys : runs) {
        run(print_des_procedure, keys);
        EXPECT_EQ(cancel_flag, 1);
        run(file_des_procedure, keys);
        EXPECT_EQ(cancel_flag, 1);
    }
    run(file_dat_procedure, "CTRL\rp\x1b");
    EXPECT_EQ(cancel_flag, 1);
    EXPECT_FALSE(fs::exists(printer));
    EXPECT_FALSE(fs::exists(user.file(".PST")));
}

}  // namespace
