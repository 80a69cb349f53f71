// The restart history reader: which of the log's last lines it returns and
// how it fills them, compared line by line with a plain byte-by-byte
// reference over tricky files (lines of megabytes among them), the memory
// that a call holds at its peak, and the edge cases that callers see.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <grp.h>
#include <malloc.h>
#include <poll.h>
#include <string>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "allocation_peak.h"
#include "files.h"
#include "history_model.h"
#include "morvin.h"
#include "morvin_base/unique_fd.h"
#include "named_case.h"
#include "owned_pipe.h"
#include "run_under.h"
#include "trace_capture.h"
#include "vask.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Checks reboot_history, which turns the last lines of the log at kLog into an array of
// reboot_description records, against a second reader and against fixed expectations. Tests that
// derive from the History fixture start with an empty log folder, put a file (or something else)
// in the log's place, make the call through library_history or directly, then look at the result,
// the records, the trace lines and what is left on disk. The table-driven comparison runs
// model_history on the same bytes first and rewrites the file before the library's turn, because a
// call may itself empty or create the log. Later parts fork: one child plants things or reads
// without privileges, another appends records while the parent reads. The tests share one fixed
// path, so two of them cannot run at once on the same file system.
const std::string kDirectory = "/var/log/vask";
const std::string kLog = "/var/log/vask/vask";
// Stops right after "ret = " because the number differs by cause: the tests append "-2" for a
// missing file and "-4" for a line that cannot be split into its fields.
const std::string kAbn = "INFO: ABN: Failure to extract vask data, clear vask file and return "
                         "SUCCESS with no entries, ret = ";
const std::string kNoFields = "ERROR: Could not extract values from vask line.";
const std::string kMismatch =
    "ERROR: Mismatch in number of extracted vask lines and filled reboot_description struct";

// One log line as its separate values, in the order in which str() writes them. The members are
// also filled by position (Line{"Ordered restart - 7"} sets the reason alone and keeps the other
// defaults), so a change to their order silently changes the test data.
struct Line {
    std::string reason = "Ordered restart";
    std::string time = "2024-05-01 10:00:00.000";
    std::string program = "prog";
    std::string pid = "0";
    std::string kind = "Cold";
    std::string rank = "0";
    std::string load_module = "-";
    std::string extra = "extra";

    std::string str() const
    {
        // Nine pieces joined by eight dollars: the literal "vask" is field zero, the reason field
        // one, the kind field five and the extra text field eight. Nothing is escaped, so a dollar
        // or line feed in a member changes how the line splits.
        return "vask$" + reason + "$" + time + "$" + program + "$" + pid + "$" + kind + "$" + rank +
               "$" + load_module + "$" + extra + "\n";
    }
};

// A well-formed line that names its number in every field the reader keeps.
std::string numbered(int n, size_t extra_size = 0)
{
    Line line;
    line.reason = "Ordered restart - " + std::to_string(n);
    line.program = "prog" + std::to_string(n);
    line.pid = std::to_string(n);
    line.extra = "extra " + std::to_string(n);
    // Takes the larger of the two sizes, so extra_size can lengthen the text but never cut it.
    // With the default of 0, numbered(1) ends in "extra 1" and is 74 bytes long, its line feed
    // included.
    line.extra.resize(std::max(line.extra.size(), extra_size), 'x');
    return line.str();
}

std::string numbered_lines(int first, int last)
{
    std::string text;
    for (int n = first; n <= last; ++n)
        text += numbered(n);
    return text;
}

// `count` well-formed lines of `total` bytes in all.
std::string lines_of_size(int count, size_t total)
{
    // The first count - 1 lines keep their natural length and the last one takes up the
    // difference. For 10 lines and 4095 bytes: nine lines of 74 bytes make 666, the tenth has 70
    // bytes beside its extra text, so that text becomes 4095 - 666 - 70 = 3359 bytes. The total
    // must be at least the natural size of the lines, or the unsigned subtraction no longer gives
    // the length wanted.
    std::string text = numbered_lines(1, count - 1);
    size_t extra = ("extra " + std::to_string(count)).size();
    size_t rest = numbered(count).size() - extra;
    return text + numbered(count, total - text.size() - rest);
}

void write_log(const std::string &content)
{
    // The stream is a temporary that is destroyed at the end of the statement, which flushes and
    // closes the file before the caller goes on to read it. An existing file is truncated in place
    // and so keeps its mode.
    std::ofstream(kLog, std::ios::binary | std::ios::trunc) << content;
}

const size_t kPage = static_cast<size_t>(getpagesize());
const size_t kMegabyte = size_t{1} << 20;
// Fields of a quarter of a megabyte: a few of them make a line of megabytes.
const size_t kQuarter = kMegabyte / 4;

// `before`, then the first bytes of a record, at least `partial` of them,
// up to the next page boundary: a file that ends inside a line there.
std::string ending_inside_a_record_at_a_page_boundary(const std::string &before, size_t partial)
{
    // Rounds up to whole pages. With 222 bytes before, a partial of 30 and pages of 4096 bytes,
    // (222 + 30 + 4095) / 4096 is 1, so the file is 4096 bytes long and 3874 of them belong to the
    // unfinished record.
    size_t size = (before.size() + partial + kPage - 1) / kPage * kPage;
    // The extra text alone is as long as the whole file is to be, so the cut below always falls
    // inside the record and its line feed never gets into the file.
    std::string record = numbered(99, size);
    return before + record.substr(0, size - before.size());
}

std::string text_of(const char *field, size_t width)
{
    // Looks at no more than width bytes, so a field that is filled to its last byte without a NUL
    // is still read within its bounds.
    return std::string(field, strnlen(field, width));
}

// sizeof applies to the whole of (record).field, so the width is that of the member and not of the
// record. Its operand is not evaluated, so an expression such as outcome.records[2] runs once. The
// member has to be an array: for a pointer the width would be the pointer's size.
#define TEXT(record, field) text_of((record).field, sizeof(record).field)

// Since numbered(n) puts "prog" and n into the program field, this list tells which lines came
// back and in which order.
Lines programs(const HistoryOutcome &outcome)
{
    Lines names;
    for (const reboot_description &r : outcome.records)
        names.push_back(TEXT(r, program));
    return names;
}

bool all_zero(const char *field, size_t width)
{
    for (size_t i = 0; i < width; ++i) {
        if (field[i] != '\0')
            return false;
    }
    return true;
}

class History : public testing::Test {
  protected:
    void SetUp() override
    {
        // Removes the folder and not just the log, since a test may have left a link, a pipe or a
        // directory in its place, or changed the folder's mode. Afterwards no log exists until the
        // test makes one, which the tests of a missing file rely on.
        fs::remove_all(kDirectory);
        fs::create_directories(kDirectory);
    }
};

// The log holds no record and was emptied (or created).
void expect_cleared(const HistoryOutcome &outcome)
{
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.count, 0);
    EXPECT_TRUE(outcome.entries_null);
    EXPECT_TRUE(fs::exists(kLog));
    EXPECT_EQ(read_file(kLog), "");
}

} // namespace

// --- The same as the byte-by-byte reader, over tricky files -----------------

// The content is made when its case runs: every case of a table is made
// at start-up in each test process, and lines of megabytes made there
// would cost every process of the suite their memory.
struct FileCase : NamedCase {
    std::string (*content)();
};

class SameAsByteByByte : public History,
                         public testing::WithParamInterface<std::tuple<FileCase, int>> {};

TEST_P(SameAsByteByByte, gives_the_same_result_records_traces_and_file)
{
    const auto &[file, requested] = GetParam();
    write_log(file.content());
    HistoryOutcome expected = model_history(requested);
    // Taken before the log is written again: this is the file as the reference left it, perhaps
    // emptied, and the last check wants the library to leave the same.
    std::string expected_file = read_file(kLog);

    write_log(file.content());
    HistoryOutcome actual = library_history(requested);

    EXPECT_EQ(actual.result, expected.result);
    EXPECT_EQ(actual.count, expected.count);
    EXPECT_EQ(actual.entries_null, expected.entries_null);
    EXPECT_EQ(actual.traces, expected.traces);
    // Ends the test on a difference, since the loop indexes both lists with the same number.
    ASSERT_EQ(actual.records.size(), expected.records.size());
    for (size_t i = 0; i < actual.records.size(); ++i) {
        // Compares the raw bytes of the whole struct, so the bytes behind the end of a short value
        // have to agree as well as the text. Leftovers there would not show in the describe()
        // output, only in this result.
        EXPECT_EQ(std::memcmp(&actual.records[i], &expected.records[i], sizeof(reboot_description)),
                  0)
            << "record " << i << "\n  library: " << describe(actual.records[i])
            << "\n  model:   " << describe(expected.records[i]);
    }
    EXPECT_EQ(read_file(kLog), expected_file) << "the file after the call";
}

namespace {

std::string binary_bytes()
{
    std::string text;
    // A fixed start value gives the same bytes on each run, so a failure can be repeated. The
    // state is unsigned, which makes the overflow in the multiplication a well-defined wrap.
    unsigned state = 12345;
    for (int i = 0; i < 3000; ++i) {
        state = state * 1103515245u + 12345u;
        char c = static_cast<char>(state >> 16);
        // About one byte in seven becomes a line feed and about one in five of the others a
        // dollar, so lines are short and split often. The remaining bytes may have any value, NUL,
        // line feed and dollar among them.
        text += (state >> 8) % 7 == 0 ? '\n' : (state >> 8) % 5 == 0 ? '$' : c;
    }
    return text;
}

// The names become part of the test names, so they must be unique and consist of letters, digits
// and underscores. Each content function is called twice per run and must give the same bytes both
// times, or the two readers would be compared over different files.
const FileCase kFiles[] = {
    {"empty", [] { return std::string(""); }},
    {"one_char", [] { return std::string("x"); }},
    {"one_line_feed", [] { return std::string("\n"); }},
    {"two_chars", [] { return std::string("ab"); }},
    {"char_and_line_feed", [] { return std::string("a\n"); }},
    {"line_feed_and_char", [] { return std::string("\na"); }},
    {"two_line_feeds", [] { return std::string("\n\n"); }},
    {"one_line", [] { return numbered(1); }},
    {"one_line_without_line_feed", [] { return numbered(1).substr(0, numbered(1).size() - 1); }},
    {"three_lines", [] { return numbered_lines(1, 3); }},
    {"twelve_lines", [] { return numbered_lines(1, 12); }},
    {"exactly_ten_lines", [] { return numbered_lines(1, 10); }},
    {"last_line_without_line_feed",
     [] { return numbered_lines(1, 3) + "vask$r$t$p$1$Cold$0$-$last"; }},
    {"last_line_of_one_char", [] { return numbered_lines(1, 3) + "X"; }},
    {"last_line_of_two_chars", [] { return numbered_lines(1, 3) + "XY"; }},
    {"blank_last_line", [] { return numbered_lines(1, 3) + "\n"; }},
    {"line_feed_first", [] { return "\n" + numbered_lines(1, 3); }},
    {"two_line_feeds_first", [] { return "\n\n" + numbered_lines(1, 3); }},
    {"bad_line_first", [] { return "no fields here\n" + numbered_lines(1, 3); }},
    {"bad_line_before_the_last_ten", [] { return "no fields here\n" + numbered_lines(1, 11); }},
    {"bad_line_in_the_middle", [] { return numbered(1) + "vask$a$b\n" + numbered(3); }},
    {"empty_field", [] { return numbered(1) + "vask$r$$p$1$Cold$0$-$x$y\n" + numbered(3); }},
    {"empty_field_with_nine_left", [] { return numbered(1) + "vask$r$t$$p$1$Cold$0$-$x$y\n"; }},
    {"leading_and_repeated_dollars", [] { return std::string("$$vask$$r$$$t$p$1$Cold$0$-$x\n"); }},
    {"nul_in_field_eight",
     [] { return numbered(1) + std::string("vask$r$t$p$1$Cold$0$-$ab\0cd\n", 27) + numbered(3); }},
    {"nul_in_field_two",
     [] { return numbered(1) + std::string("vask$r$t\0$p$1$Cold$0$-$x\n", 26); }},
    {"only_dollars", [] { return std::string("$$$$$$$$$$$$$$$$\n"); }},
    {"only_line_feeds", [] { return std::string(15, '\n'); }},
    {"crlf_lines",
     [] { return std::string("vask$r$t$p$1$Cold$0$-$x\r\nvask$r$t$p$2$Warm$0$-$y\r\n"); }},
    {"white_space_fields",
     [] { return std::string("vask$ \t r \v$\ft$ p $1$ Warmer $0$-$ \r\n"); }},
    {"field_eight_only_line_feed", [] { return std::string("vask$r$t$p$1$Cold$0$-$\n"); }},
    {"eight_fields", [] { return std::string("vask$r$t$p$1$Cold$0$-\n"); }},
    {"dollar_in_field_eight", [] { return std::string("vask$r$t$p$1$Cold$0$-$left$right\n"); }},
    {"long_fields",
     [] {
         // Longer than what a record keeps: 70 characters against 63 of the reason, 30 against 23
         // of the time, 80 against 63 of the program, 12 against 9 of the pid and 200 against 137
         // of the extra text. The kind has text behind "Coldwtest".
         return Line{std::string(70, 'r'),
                     std::string(30, 't'),
                     std::string(80, 'p'),
                     std::string(12, '9'),
                     "Coldwtest-and-more",
                     "0",
                     "lm",
                     std::string(200, 'e')}
             .str();
     }},
    {"reason_numbers",
     [] {
         // Varies the blanks around the words and the dash, then leaves out the number, the dash
         // or both, or gives a sign without digits. Seven lines, so the run that asks for ten
         // covers them together.
         return Line{"Ordered restart - 7"}.str() + Line{"Ordered restart-8"}.str() +
                Line{"Ordered   restart  -  9 and more"}.str() + Line{"Ordered restart - "}.str() +
                Line{"Ordered immediate restart"}.str() + Line{"Orderedrestart-2"}.str() +
                Line{"Ordered restart - -"}.str();
     }},
    {"reason_numbers_with_signs_and_overflow",
     [] {
         // 18446744073709551615 is the largest value of 64 bits and the next line is one above it,
         // once plain and once negated. 4294967296 is the first value that does not fit the 32
         // bits of the record's number.
         return Line{"Ordered restart - -1"}.str() + Line{"Ordered restart - +3"}.str() +
                Line{"Ordered restart - 18446744073709551615"}.str() +
                Line{"Ordered restart - 18446744073709551616"}.str() +
                Line{"Ordered restart - -18446744073709551616"}.str() +
                Line{"Ordered restart - 4294967296"}.str() +
                Line{"Ordered restart - 99999999999"}.str() + Line{"Ordered restart - 0007"}.str();
     }},
    {"line_longer_than_a_block", [] { return numbered(1) + numbered(2, 10000) + numbered(3); }},
    {"lines_longer_than_many_blocks", [] { return numbered(1, 70000) + numbered(2, 70000); }},
    {"megabyte_line", [] { return numbered(1, 1 << 20) + numbered(2); }},
    {"megabyte_lines_of_ten",
     [] {
         return numbered_lines(1, 2) + numbered(3, kMegabyte) + numbered(4) +
                numbered(5, 3 * kMegabyte) + numbered(6, kMegabyte + 1);
     }},
    {"line_of_megabytes_in_fields_one_to_seven",
     [] {
         // Seven fields of at least 256 KiB each. What a record keeps lies at the start of each,
         // so the reader has to pass over the rest and still find the next separator in the right
         // place.
         return numbered(1) + Line{"Ordered restart - 3" + std::string(kQuarter, 'r'),
                                   std::string(kQuarter, 't'),
                                   std::string(kQuarter, 'p'),
                                   std::string(kQuarter, '9'),
                                   "Warm" + std::string(kQuarter, 'w'),
                                   std::string(kQuarter, '0'),
                                   std::string(kQuarter, '-'),
                                   "x"}
                                  .str();
     }},
    {"megabyte_field_zero",
     [] { return std::string(kMegabyte, 'v') + "$r$t$p$1$Cold$0$-$x\n" + numbered(2); }},
    {"megabyte_of_white_space_around_values",
     [] {
         // Each run of white space is 262144 bytes, four times a 64 KiB block, so whole blocks
         // hold nothing but blanks. Those before a value must not use up its width, and those
         // after it must not be kept.
         return "vask$" + std::string(kQuarter, ' ') + "Ordered restart - 5" +
                std::string(kQuarter, '\t') + "$t$" + std::string(kQuarter, '\v') +
                "p$1$Cold$0$-$" + std::string(kQuarter, ' ') + "x" + std::string(kQuarter, ' ') +
                "\n";
     }},
    {"megabyte_blanks_in_the_reason",
     [] {
         // The kept text is full after "Ordered" and 56 blanks (63 characters), while the number
         // stands two megabytes further on. It therefore cannot be found by parsing the kept text
         // afterwards.
         return "vask$Ordered" + std::string(kMegabyte, ' ') + "restart -" +
                std::string(kMegabyte, '\f') + "7$t$p$1$Cold$0$-$x\n";
     }},
    {"megabyte_numbers_in_the_reason",
     [] {
         // The digits themselves fill many blocks. The 42 comes only after a megabyte of zeros,
         // the nines go far beyond 64 bits, and the last line has a sign at one end of the zeros
         // and its only other digit at the far end.
         return Line{"Ordered restart - " + std::string(kMegabyte, '0') + "42"}.str() +
                Line{"Ordered restart - " + std::string(kMegabyte, '9')}.str() +
                Line{"Ordered restart - -" + std::string(kMegabyte, '0') + "1 and text"}.str();
     }},
    // Where the kept part of a value ends in white space, only the rest
    // of the value tells whether that space is its own.
    {"kept_part_ending_in_white_space",
     [] {
         return Line{std::string(60, 'r') + "   " + std::string(300, ' ') + "x",
                     std::string(20, 't') + std::string(kMegabyte, ' '),
                     std::string(62, 'p') + " " + std::string(kMegabyte, ' ') + "q",
                     "12345678 " + std::string(300, ' '),
                     "Coldwtes " + std::string(300, ' ') + "t",
                     "0",
                     "-",
                     std::string(130, 'e') + std::string(7, ' ') + std::string(kMegabyte, ' ') +
                         "\r"}
                    .str() +
                Line{"Ordered restart - 1" + std::string(44, ' ') + "x"}.str();
     }},
    {"megabyte_line_without_separators",
     [] { return numbered(1) + std::string(kMegabyte, 'x') + "\n"; }},
    {"nul_in_a_megabyte_field",
     [] {
         // The NUL stands at the end of field three, with five more fields behind it. Whoever
         // takes a NUL for the end of the line finds too few fields here, and only after a
         // megabyte.
         return numbered(1) + "vask$r$t$" + std::string(kMegabyte, 'p') + std::string(1, '\0') +
                "$1$Cold$0$-$x\n";
     }},
    {"nul_after_a_megabyte_field_eight",
     [] {
         // Here the NUL comes after the start of field eight, so the fields are complete before it
         // and what follows belongs to no kept value.
         return numbered(1) + "vask$r$t$p$1$Cold$0$-$" + std::string(kMegabyte, 'e') +
                std::string(1, '\0') + "$more\n";
     }},
    // The trace shows no more than the trace-format helper's 1023
    // characters of a message ("Extracted Line: " and 1007 of the line):
    // NULs and line ends on either side of where it cuts.
    {"nul_about_where_the_trace_is_cut",
     [] {
         std::string text;
         // Two lines for each position give ten lines, so the run that asks for ten covers the
         // whole table. The extra text of 2000 characters makes sure that both cuts fall inside
         // it, behind the eight separators.
         for (size_t at : {1006, 1007, 1008, 1023, 1024}) {
             // The NUL has index at in the line. For 1006 it is the last character that the trace
             // has room for, for 1007 the first one beyond it.
             text += numbered(static_cast<int>(at), 2000).substr(0, at) + std::string(1, '\0') +
                     "tail\n";
             // A line of exactly at bytes with its line feed as the last. For 1007 the line feed
             // just fits into the trace, for 1008 it is the first character cut off.
             text += numbered(static_cast<int>(at), 2000).substr(0, at - 1) + "\n";
         }
         return text;
     }},
    {"megabyte_record_in_progress_at_a_page_boundary",
     [] { return ending_inside_a_record_at_a_page_boundary(numbered_lines(1, 3), kMegabyte); }},
    {"page_boundary_inside_the_only_line",
     [] { return ending_inside_a_record_at_a_page_boundary("", 3 * kPage); }},
    {"tail_of_4095_bytes", [] { return numbered(0) + lines_of_size(10, 4095); }},
    {"tail_of_4096_bytes", [] { return numbered(0) + lines_of_size(10, 4096); }},
    {"tail_of_4097_bytes", [] { return numbered(0) + lines_of_size(10, 4097); }},
    {"file_of_4097_bytes", [] { return lines_of_size(10, 4097); }},
    {"page_without_final_line_feed", [] { return lines_of_size(10, kPage + 1).substr(0, kPage); }},
    {"two_pages_without_final_line_feed",
     [] { return lines_of_size(20, 2 * kPage + 1).substr(0, 2 * kPage); }},
    {"page_and_a_byte_without_final_line_feed",
     [] { return lines_of_size(10, kPage + 2).substr(0, kPage + 1); }},
    {"binary", [] { return binary_bytes(); }},
};

} // namespace

// Runs each file with four counts, since the count moves the place where reading starts: a bad
// first line matters when ten are asked for but not when one is. Ten is also the most that the
// call returns.
INSTANTIATE_TEST_SUITE_P(Files, SameAsByteByByte,
                         testing::Combine(testing::ValuesIn(kFiles), testing::Values(1, 2, 3, 10)),
                         [](const testing::TestParamInfo<std::tuple<FileCase, int>> &p) {
                             // Gives names such as binary_requested_10, which let one file and
                             // count be picked with a test filter.
                             return std::string(std::get<0>(p.param).name) + "_requested_" +
                                    std::to_string(std::get<1>(p.param));
                         });

// The line is read in blocks and never held whole: wherever a block ends
// inside it (before, inside or after each separator, each white space run
// and each value at its width), it gives what the reference gives.
TEST_F(History, block_ends_anywhere_in_a_line)
{
    // White space in and around every value; then a reason as the
    // event-log service writes it, taken at once where it is whole.
    const std::string heads[] = {"vask$ \t Ordered  restart -  12 $ 2024-05-01 10:00:00.000\t$" +
                                     std::string(62, 'p') + "  $$ 12345678 \v$ Coldwtest $0$-$ " +
                                     std::string(136, 'e') + " ",
                                 "vask$Ordered restart - 12$t$p$1$Cold$0$-$x"};
    // In the first head the program's 62 letters are followed by blanks that end the value, so the
    // one at its width is dropped. The extra text's 136 letters and one blank fill its 137
    // characters, and that blank stays because the filling x follows it.
    for (const std::string &head : heads) {
        // The second base adds 65536 bytes, exactly one block of 64 KiB, so the same sweep is made
        // over a line that cannot fit into one block.
        for (size_t base : {size_t{4096}, size_t{4096 + 65536}}) {
            // Each step makes the line one byte longer, which moves its head one byte further from
            // the end of the file; 8 more steps carry the sweep past the end of the head. It stops
            // at the first failure instead of reporting hundreds of the same kind.
            for (size_t shift = 0; shift < head.size() + 8 && !HasFailure(); ++shift) {
                SCOPED_TRACE("last line of " + std::to_string(base + shift) + " bytes");
                std::string last = head;
                // One byte less than the size meant, as the line feed is added below: base 4096
                // and shift 0 give 4095 bytes and a line feed. The heads are far shorter than
                // that, so this only appends and never cuts them.
                last.resize(base + shift - 1, 'x');
                const std::string content = numbered(1) + last + "\n";
                write_log(content);
                HistoryOutcome expected = model_history(2);
                // Written again so that the library starts from the same bytes whatever the
                // reference did to the file.
                write_log(content);
                HistoryOutcome actual = library_history(2);
                EXPECT_EQ(actual.traces, expected.traces);
                ASSERT_EQ(actual.records.size(), expected.records.size());
                for (size_t i = 0; i < actual.records.size(); ++i)
                    EXPECT_EQ(describe(actual.records[i]), describe(expected.records[i]));
            }
        }
    }
}

// Whatever the lines' lengths, a call holds at most one block of 64 KiB
// beside the array it returns.
struct MemoryCase : NamedCase {
    std::string (*content)();
    // Records expected when ten are asked for; 0 for a log that is dropped because of a bad line.
    int32_t records;
};

class PeakAllocation : public History, public testing::WithParamInterface<MemoryCase> {};

TEST_P(PeakAllocation, stays_within_a_block_and_the_result)
{
    MORVIN_SKIP_UNDER_VALGRIND("valgrind takes every allocator call of the process, the "
                               "program's own included");
    write_log(GetParam().content());
    int32_t count = 0;
    reboot_description *entries = nullptr;
    // The window holds the call alone. The log's text, megabytes of it, was made and released
    // before, and would otherwise swamp the figure.
    allocation_peak::start();
    int32_t result = reboot_history(10, &count, &entries);
    allocation_peak::Peak peak = allocation_peak::stop();
    std::free(entries);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(count, GetParam().records);
    // Without a complete record of the allocations the two limits below would mean nothing, so the
    // test ends here.
    ASSERT_TRUE(peak.complete);
    const size_t array = static_cast<size_t>(count) * sizeof(reboot_description);
    // Guards the measurement itself: if the array did not show up in the peak, the upper limit
    // below would pass without proving anything.
    EXPECT_GE(peak.bytes, array) << "the returned array is counted too";
    // With ten records the limit is 65536 bytes and ten structs. For the bad line the count is 0,
    // so the limit is 65536 alone, and an array that is made and dropped on the way has to fit
    // into it too.
    EXPECT_LE(peak.bytes, 64 * 1024 + array);
}

INSTANTIATE_TEST_SUITE_P(
    Logs, PeakAllocation,
    testing::Values(
        MemoryCase{"short_lines", [] { return numbered_lines(1, 12); }, 10},
        MemoryCase{
            "lines_of_megabytes",
            [] { return numbered(1, 4 * kMegabyte) + numbered(2, 4 * kMegabyte) + numbered(3); },
            3},
        MemoryCase{"ten_lines_of_a_megabyte",
                   [] {
                       // Eleven lines so that one lies before the ten that are read; each is
                       // somewhat over a megabyte, as only the extra text has that size.
                       std::string text;
                       for (int n = 1; n <= 11; ++n)
                           text += numbered(n, kMegabyte);
                       return text;
                   },
                   10},
        MemoryCase{"bad_line_of_megabytes",
                   [] { return numbered(1) + std::string(4 * kMegabyte, 'x') + "\n"; }, 0},
        MemoryCase{"last_line_of_megabytes_without_line_feed",
                   [] { return numbered(1) + numbered(2, 4 * kMegabyte).substr(0, 4 * kMegabyte); },
                   2},
        MemoryCase{"record_of_megabytes_in_progress",
                   [] {
                       // The three whole lines count and the unfinished record of at least four
                       // megabytes does not, but finding that out must not take memory for it.
                       return ending_inside_a_record_at_a_page_boundary(numbered_lines(1, 3),
                                                                        4 * kMegabyte);
                   },
                   3}),
    testing::PrintToStringParamName());

TEST(HistoryFiles, sizes_of_the_block_edge_cases_are_as_meant)
{
    // A slip in the arithmetic of lines_of_size would leave the comparisons passing while they no
    // longer touch the sizes that their names promise.
    EXPECT_EQ(lines_of_size(10, 4095).size(), 4095u);
    EXPECT_EQ(lines_of_size(10, 4096).size(), 4096u);
    EXPECT_EQ(lines_of_size(10, 4097).size(), 4097u);
}

// --- Arguments ---------------------------------------------------------------

struct RequestedCase : NamedCase {
    int32_t requested;
};

class InvalidRequested : public History, public testing::WithParamInterface<RequestedCase> {};

TEST_P(InvalidRequested, is_refused_before_the_file_is_opened)
{
    // The fixture left no log behind, and the test writes none, so the file's absence afterwards
    // shows that the refusal came first.
    HistoryOutcome outcome = library_history(GetParam().requested);
    EXPECT_EQ(outcome.result, REBOOT_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(outcome.count, 0);
    EXPECT_TRUE(outcome.entries_null);
    EXPECT_EQ(outcome.traces,
              Lines{"ERROR: Number of requested reboot entries must be larger than 0"});
    EXPECT_FALSE(fs::exists(kLog)) << "a missing file would have been created, had it been opened";
}

INSTANTIATE_TEST_SUITE_P(Requested, InvalidRequested,
                         testing::Values(RequestedCase{"zero", 0}, RequestedCase{"minus_one", -1},
                                         RequestedCase{"lowest", INT32_MIN}),
                         testing::PrintToStringParamName());

struct NullCase : NamedCase {
    bool count;
    bool entries;
};

class NullPointer : public History, public testing::WithParamInterface<NullCase> {};

TEST_P(NullPointer, is_refused_and_nothing_is_touched)
{
    // A line that the reader would reject, so reading it would empty the file. Its survival shows
    // that the pointers are checked before the log is read.
    write_log("no fields here\n");
    int32_t count = 7;
    // Only a recognisable value that is not null; it is compared and never read through.
    reboot_description *sentinel = reinterpret_cast<reboot_description *>(&count);
    reboot_description *entries = sentinel;
    TraceCapture trace;
    // The pointer that the case leaves out is replaced by null, so its variable cannot change
    // anyway. The checks on count and entries tell something for the other one, which must not be
    // written to either.
    int32_t result = reboot_history(3, GetParam().count ? &count : nullptr,
                                    GetParam().entries ? &entries : nullptr);
    EXPECT_EQ(result, REBOOT_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(trace.lines(),
              Lines{"ERROR: Null pointer for the count or the entries of the reboot history"});
    EXPECT_EQ(count, 7);
    EXPECT_EQ(entries, sentinel);
    EXPECT_EQ(read_file(kLog), "no fields here\n") << "a bad log would have been cleared";
}

INSTANTIATE_TEST_SUITE_P(Arguments, NullPointer,
                         testing::Values(NullCase{"count", false, true},
                                         NullCase{"entries", true, false},
                                         NullCase{"both", false, false}),
                         testing::PrintToStringParamName());

TEST_F(History, more_than_ten_requested_gives_the_last_ten_after_naming_ten)
{
    write_log(numbered_lines(1, 12));
    HistoryOutcome outcome = library_history(11);
    ASSERT_FALSE(outcome.traces.empty());
    EXPECT_EQ(outcome.traces.front(), "INFO: Maximum number of requested vask entires is 10 "
                                      "truncating num to that value");
    EXPECT_EQ(outcome.traces[1], "TRACE1: Number of extracted vask lines = 10");
    EXPECT_EQ(programs(outcome), (Lines{"prog3", "prog4", "prog5", "prog6", "prog7", "prog8",
                                        "prog9", "prog10", "prog11", "prog12"}));
}

// --- Files that cannot be read back ------------------------------------------

TEST_F(History, missing_file_is_created_empty_and_traced_with_minus_enoent)
{
    HistoryOutcome outcome = library_history(3);
    // ENOENT is 2 on Linux and is traced negated. That the file now exists and is empty is checked
    // by expect_cleared.
    EXPECT_EQ(outcome.traces, Lines{kAbn + "-2"});
    expect_cleared(outcome);
}

TEST_F(History, missing_file_is_created_with_mode_0644_as_far_as_the_umask_lets_it)
{
    // The mode is 0644 without the bits of the umask: 0022 takes nothing away from it, 0077 takes
    // the read bits of group and others and leaves 0600.
    for (auto [mask, mode] : {std::pair{0000, 0644}, {0022, 0644}, {0077, 0600}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        // The mode of a file is set when it is created, so the log of the round before has to go
        // first.
        fs::remove(kLog);
        // The umask belongs to the whole process. It is put back right after the call, before any
        // check can leave the test, so that later tests create their files as usual.
        mode_t before = umask(static_cast<mode_t>(mask));
        HistoryOutcome outcome = library_history(3);
        umask(before);
        expect_cleared(outcome);
        struct stat st {};
        ASSERT_EQ(stat(kLog.c_str(), &st), 0);
        // The mask drops the file type from st_mode and keeps the permission bits with
        // set-user-ID, set-group-ID and sticky.
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode));
    }
}

TEST_F(History, failure_to_clear_is_traced_and_still_succeeds)
{
    // Without the folder the log can be neither opened nor created, so both steps fail. The second
    // trace line carries the system's text for ENOENT and ends in a line feed of its own.
    fs::remove_all(kDirectory);
    HistoryOutcome outcome = library_history(3);
    EXPECT_EQ(
        outcome.traces,
        (Lines{kAbn + "-2", "ERROR: Failed to clear vask file: No such file or directory.\n"}));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.count, 0);
    EXPECT_TRUE(outcome.entries_null);
}

TEST_F(History, empty_file_gives_an_allocated_array_of_no_records)
{
    write_log("");
    HistoryOutcome outcome = library_history(3);
    EXPECT_EQ(outcome.traces, (Lines{"INFO: /var/log/vask/vask file is empty",
                                     "TRACE1: Number of extracted vask lines = 0"}));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.count, 0);
    // An empty log differs here from a missing one: the call read it successfully, so there is an
    // array, though it has no records, and nothing is traced as cleared.
    EXPECT_FALSE(outcome.entries_null);
    EXPECT_TRUE(fs::exists(kLog));
}

struct BadLineCase : NamedCase {
    std::string bad_line;
};

class BadLine : public History, public testing::WithParamInterface<BadLineCase> {};

// The records read before the bad line are dropped too: all or none.
TEST_P(BadLine, among_the_lines_read_clears_the_log)
{
    // The bad line stands between two good ones and three are asked for, so a good record comes
    // before it and another after it.
    write_log(numbered(1) + GetParam().bad_line + numbered(3));
    HistoryOutcome outcome = library_history(3);
    expect_cleared(outcome);
    EXPECT_EQ(outcome.traces.back(), kAbn + "-4");
    // Searched for anywhere in the list, as the number of trace lines before it depends on the
    // lines that were read; only the final one is at a known place.
    EXPECT_NE(std::find(outcome.traces.begin(), outcome.traces.end(), kNoFields),
              outcome.traces.end());
}

// The first two cases both leave eight fields with text in them where nine are needed: one has
// nothing between two dollars, the other ends after the load module. The last two have no
// separator at all.
INSTANTIATE_TEST_SUITE_P(Lines, BadLine,
                         testing::Values(BadLineCase{"empty_field", "vask$r$t$p$1$Cold$0$$x\n"},
                                         BadLineCase{"eight_fields", "vask$r$t$p$1$Cold$0$-\n"},
                                         BadLineCase{"blank", "\n"},
                                         BadLineCase{"text", "no separators\n"}),
                         testing::PrintToStringParamName());

TEST_F(History, bad_line_before_the_lines_read_does_not_matter)
{
    // Four lines with two asked for, so the bad one is outside the part that is read. The file
    // must come out byte for byte as it went in.
    write_log("no separators\n" + numbered_lines(1, 3));
    HistoryOutcome outcome = library_history(2);
    EXPECT_EQ(programs(outcome), (Lines{"prog2", "prog3"}));
    EXPECT_EQ(read_file(kLog), "no separators\n" + numbered_lines(1, 3));
}

// --- Something else in the log's place ------------------------------------------

namespace {

constexpr uid_t kNobody = 65534;
// Lies beside the log's folder and not in it, so the fixture's clean-up does not remove it and the
// derived fixture has to.
const std::string kVictim = "/var/log/victim";
const std::string kVictimBytes = "precious bytes, not a record\n";
// The place that a dangling link points to. It must not exist before a test, because its
// appearance is what would show that the link was followed.
const std::string kMadeByRoot = "/var/log/made_by_root";

// Gives up every privilege of this process: as root, for the unprivileged
// user nobody; as an ordinary user (whose sandbox maps only that user, with
// the capabilities of its namespace), for that user without capabilities.
// Either way the process then may do only what the files' modes let it.
bool become_unprivileged()
{
    // The order matters: the groups go first and the user last, because a process that has given
    // up user 0 may no longer change its groups. Real, effective and saved ids are all set, so
    // there is no saved id to return to.
    if (getuid() == 0)
        return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
               setresuid(kNobody, kNobody, kNobody) == 0;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface passes each 64-bit set as 32-bit halves, hence an array. All zero
    // empties the effective, permitted and inheritable sets; the 0 in the header stands for the
    // calling thread.
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 &&
           syscall(SYS_capset, &header, none) == 0;
}

// Runs `what` in a child process without privileges (see above) and
// returns the text it gave.
std::string as_unprivileged(const std::function<std::string()> &what)
{
    OwnedPipe out;
    if (!out.open())
        return "no pipe";
    // Privileges once dropped cannot be regained, so a child drops them and the test process keeps
    // its own for the tests to come.
    pid_t child = fork();
    if (child == 0) {
        out.read_end.reset();
        // Sent back if the privileges stay, so the caller sees a text that matches none of its
        // expectations instead of a result obtained with full rights.
        std::string text = "could not give up privileges";
        if (become_unprivileged())
            text = what();
        ssize_t ignored = write(out.write_end.get(), text.data(), text.size());
        (void)ignored;
        // Leaves without running exit handlers or flushing buffers copied from the parent, so the
        // child neither repeats the parent's output nor goes on with the test program.
        _exit(0);
    }
    // The parent's own copy of the write end has to go: while it is open, the read loop below gets
    // no end of file and would wait for ever.
    out.write_end.reset();
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out.read_end.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    // Only after the pipe is drained: a child with more text than the pipe holds blocks in write,
    // and waiting for it first would never end.
    waitpid(child, nullptr, 0);
    return text;
}

std::string errno_text(int result)
{
    // Relies on being called with the failing call as its argument, so that nothing else runs in
    // between and changes errno.
    return result == 0 ? "made" : std::strerror(errno);
}

// The call, given a second to return; past it, whatever it waits on in a
// named pipe is released (a writer and a reader turn up) and it fails.
HistoryOutcome history_within_a_second()
{
    // Needs a thread of its own, as a wait inside the call could not be interrupted from here. The
    // future of std::async also waits for that thread when it is destroyed, so just leaving after
    // the second would hang as well.
    auto call = std::async(std::launch::async, [] { return library_history(3); });
    if (call.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        ADD_FAILURE() << "reboot_history did not return within a second";
        // O_NONBLOCK keeps these opens from waiting themselves. A writer releases a call that is
        // stuck opening the pipe for reading, a reader one that is stuck opening it for writing.
        morvin::base::UniqueFd writer(open(kLog.c_str(), O_WRONLY | O_NONBLOCK));
        morvin::base::UniqueFd reader(open(kLog.c_str(), O_RDONLY | O_NONBLOCK));
        return call.get();
    }
    return call.get();
}

struct PlantedCase : NamedCase {
    // Puts it in the log's place; "made" when it did.
    std::function<std::string()> plant;
    // Still there, and unchanged.
    std::function<bool()> unchanged;
};

bool is(const std::string &path, mode_t type)
{
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link and report the type of its target,
    // or fail for a link to nowhere.
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

} // namespace

// Whoever may write into the log's folder can put a link, a named pipe or
// a device there: the call neither follows nor waits on it, reads nothing
// and clears nothing.
class PlantedInTheLogsPlace : public History, public testing::WithParamInterface<PlantedCase> {
  protected:
    void SetUp() override
    {
        // First, because it makes the folder anew and would undo the mode set below.
        History::SetUp();
        fs::remove(kMadeByRoot);
        // Anyone may create entries in the folder, which the unprivileged child needs in order to
        // plant its link or pipe. The sticky bit lets only the owner of an entry, the owner of the
        // folder or a privileged process remove it.
        ASSERT_EQ(chmod(kDirectory.c_str(), 01777), 0);
        std::ofstream(kVictim, std::ios::binary | std::ios::trunc) << kVictimBytes;
    }
    void TearDown() override
    {
        fs::remove(kVictim);
        fs::remove(kMadeByRoot);
    }
};

TEST_P(PlantedInTheLogsPlace, is_neither_followed_nor_waited_on_nor_cleared)
{
    // If nothing was planted, the call would meet a missing log, and the checks below would judge
    // something else.
    ASSERT_EQ(GetParam().plant(), "made");
    HistoryOutcome outcome = history_within_a_second();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.count, 0);
    EXPECT_TRUE(outcome.entries_null);
    // The whole list is compared, so there is also no message about clearing and no count of
    // lines.
    EXPECT_EQ(outcome.traces,
              Lines{"ERROR: /var/log/vask/vask is not a regular file: not read, not cleared"});
    EXPECT_TRUE(GetParam().unchanged());
    EXPECT_EQ(read_file(kVictim), kVictimBytes) << "the victim keeps its bytes";
    EXPECT_FALSE(fs::exists(kMadeByRoot)) << "nothing is made where a link leads";
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, PlantedInTheLogsPlace,
    testing::Values(PlantedCase{"link_to_a_file_of_root",
                                [] {
                                    return as_unprivileged([] {
                                        return errno_text(symlink(kVictim.c_str(), kLog.c_str()));
                                    });
                                },
                                [] { return is(kLog, S_IFLNK); }},
                    PlantedCase{"link_to_nowhere",
                                [] {
                                    // The target does not exist. An ordinary open with O_CREAT
                                    // goes through such a link and creates the file it names,
                                    // which the final check of the test would notice.
                                    return as_unprivileged([] {
                                        return errno_text(
                                            symlink(kMadeByRoot.c_str(), kLog.c_str()));
                                    });
                                },
                                [] { return is(kLog, S_IFLNK); }},
                    PlantedCase{"named_pipe",
                                [] {
                                    return as_unprivileged(
                                        [] { return errno_text(mkfifo(kLog.c_str(), 0666)); });
                                },
                                [] { return is(kLog, S_IFIFO); }},
                    PlantedCase{"directory", [] { return errno_text(mkdir(kLog.c_str(), 0755)); },
                                [] { return is(kLog, S_IFDIR) && fs::is_empty(kLog); }}),
    testing::PrintToStringParamName());

// The sandbox's /var/log allows no device to be opened: the open fails as
// for any file that cannot be opened, and the device is left as it is.
TEST_F(History, device_in_the_logs_place_is_left_as_it_is)
{
    // Only a refusal for lack of permission skips the test. Any other failure goes on to the check
    // below, which reports it with the text of errno.
    if (mknod(kLog.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 && errno == EPERM)
        GTEST_SKIP() << "no device node can be made here (an ordinary user's user namespace)";
    ASSERT_TRUE(is(kLog, S_IFCHR)) << std::strerror(errno);
    // The traces are not compared here, only that the call returns in time, gives no records and
    // leaves the device node in place.
    HistoryOutcome outcome = history_within_a_second();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.count, 0);
    EXPECT_TRUE(outcome.entries_null);
    EXPECT_TRUE(is(kLog, S_IFCHR));
}

// A caller that may read the log but not write it reads it as before; a
// log that does not read back stays as it is, the clearing traced as
// failed.
TEST_F(History, reader_that_may_not_write_the_log_reads_it_and_clears_nothing)
{
    // The outcome is made in a child and can come back only as text: result, count and a colon,
    // then the trace lines, then the program names, each on a line of its own. Three good records
    // thus begin with "0 3:".
    auto outcome_unprivileged = [] {
        return as_unprivileged([] {
            HistoryOutcome outcome = library_history(3);
            std::string text =
                std::to_string(outcome.result) + " " + std::to_string(outcome.count) + ":";
            for (const std::string &trace : outcome.traces)
                text += "\n" + trace;
            for (const std::string &program : programs(outcome))
                text += "\n" + program;
            return text;
        });
    };
    write_log(numbered_lines(1, 3));
    // Unwritable for its owner too, who is the caller when the suite runs
    // as an ordinary user.
    ASSERT_EQ(chmod(kLog.c_str(), 0444), 0);
    std::string read = outcome_unprivileged();
    EXPECT_NE(read.find("0 3:"), std::string::npos) << read;
    // The names come last and directly after one another, which shows the order as well as the
    // presence of the three records.
    EXPECT_NE(read.find("\nprog1\nprog2\nprog3"), std::string::npos) << read;

    const std::string bad = numbered(1) + "no fields here\n";
    // The file still exists, so writing it again keeps the mode 0444, and the next caller cannot
    // empty it either.
    write_log(bad);
    std::string cleared = outcome_unprivileged();
    EXPECT_NE(cleared.find("0 0:"), std::string::npos) << cleared;
    // The two messages must follow each other directly: the reason for clearing, then its failure.
    // The result is still 0 with no records, as for a log that could be cleared.
    EXPECT_NE(cleared.find(kAbn + "-4\nERROR: Failed to clear vask file: Permission denied.\n"),
              std::string::npos)
        << cleared;
    EXPECT_EQ(read_file(kLog), bad);
}

// --- Which lines ---------------------------------------------------------------

struct ThreeLinesCase {
    int requested;
    Lines programs;
};

// Found by GoogleTest when it prints a parameter; without it, the listing would show the struct as
// raw bytes.
inline void PrintTo(const ThreeLinesCase &c, std::ostream *os)
{
    *os << "requested " << c.requested;
}

class ThreeLines : public History, public testing::WithParamInterface<ThreeLinesCase> {};

TEST_P(ThreeLines, gives_the_last_requested_oldest_first)
{
    // The file is the same for each case. A request for 5 gets the three lines there are, one for
    // 2 gets prog2 and prog3, so lines are dropped from the old end.
    write_log(numbered_lines(1, 3));
    HistoryOutcome outcome = library_history(GetParam().requested);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(programs(outcome), GetParam().programs);
    EXPECT_EQ(read_file(kLog), numbered_lines(1, 3)) << "a clean read leaves the log alone";
}

INSTANTIATE_TEST_SUITE_P(Requested, ThreeLines,
                         testing::Values(ThreeLinesCase{5, {"prog1", "prog2", "prog3"}},
                                         ThreeLinesCase{3, {"prog1", "prog2", "prog3"}},
                                         ThreeLinesCase{2, {"prog2", "prog3"}},
                                         ThreeLinesCase{1, {"prog3"}}),
                         [](const testing::TestParamInfo<ThreeLinesCase> &p) {
                             return "requested_" + std::to_string(p.param.requested);
                         });

TEST_F(History, traces_the_count_then_each_line_and_its_record)
{
    write_log(numbered_lines(1, 2));
    HistoryOutcome outcome = library_history(5);
    // The count comes once, then each line as read, line feed included, followed by its record.
    // The record shows the number taken from the reason, and an empty load module although the
    // line has "-" there.
    EXPECT_EQ(
        outcome.traces,
        (Lines{"TRACE1: Number of extracted vask lines = 2",
               "TRACE1: Extracted Line: " + numbered(1),
               "TRACE2: Reason: Ordered restart - 1, Reboot reason: 1, Time: 2024-05-01 "
               "10:00:00.000, Program: prog1, Pid: 1, Rank: 0, Loadmodule: , Extra: extra 1\n",
               "TRACE1: Extracted Line: " + numbered(2),
               "TRACE2: Reason: Ordered restart - 2, Reboot reason: 2, Time: 2024-05-01 "
               "10:00:00.000, Program: prog2, Pid: 2, Rank: 0, Loadmodule: , Extra: extra "
               "2\n"}));
    // The loop below covers the events only, so this makes sure that there is one for each trace
    // line.
    ASSERT_EQ(outcome.events.size(), outcome.traces.size());
    for (const TraceEvent &event : outcome.events) {
        EXPECT_EQ(event.obj, "-") << event.str();
        EXPECT_EQ(event.file, "reboot_history.cpp") << event.str();
    }
}

TEST_F(History, last_line_without_line_feed_is_read)
{
    // The last line with only its line feed taken off: the end of the file has to end it just as
    // well, and its extra text must keep its final character.
    std::string last = numbered(3);
    write_log(numbered_lines(1, 2) + last.substr(0, last.size() - 1));
    HistoryOutcome outcome = library_history(3);
    EXPECT_EQ(programs(outcome), (Lines{"prog1", "prog2", "prog3"}));
    EXPECT_EQ(TEXT(outcome.records[2], extra), "extra 3");
}

// The line feed before a last line of one character is never looked at, so
// one line more is read than was counted, and the log does not read back.
TEST_F(History, last_line_of_one_character_clears_the_log)
{
    write_log(numbered_lines(1, 3) + "X");
    HistoryOutcome outcome = library_history(2);
    expect_cleared(outcome);
}

// --- How records are filled -----------------------------------------------------

struct ReasonCase : NamedCase {
    const char *reason;
    uint32_t number;
};

class ReasonNumber : public History, public testing::WithParamInterface<ReasonCase> {};

TEST_P(ReasonNumber, is_read_from_ordered_restart_reasons_only)
{
    Line line;
    line.reason = GetParam().reason;
    write_log(line.str());
    HistoryOutcome outcome = library_history(1);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].reboot_reason, GetParam().number);
    // The text is kept whether or not a number was found in it. This can be compared directly
    // because the reasons in the table fit the field and have no white space at either end.
    EXPECT_EQ(TEXT(outcome.records[0], reason), GetParam().reason);
}

// The number is kept in 32 bits: -5 becomes 4294967296 - 5 = 4294967291, and 4294967296 itself
// becomes 0. Beyond 64 bits it stops at the largest 64-bit value, whose low 32 bits are
// 4294967295; with a minus sign the result is the same and not negated to 1.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ReasonNumber,
    testing::Values(ReasonCase{"seven", "Ordered restart - 7", 7},
                    ReasonCase{"largest", "Ordered restart - 4294967295", 4294967295u},
                    ReasonCase{"text_after_number", "Ordered restart - 12 by operator", 12},
                    ReasonCase{"blanks_match_any_run", "Ordered  restart -   5", 5},
                    ReasonCase{"blanks_match_none", "Ordered restart-6", 6},
                    ReasonCase{"plus_sign", "Ordered restart - +5", 5},
                    ReasonCase{"minus_one", "Ordered restart - -1", 4294967295u},
                    ReasonCase{"minus_five_wraps", "Ordered restart - -5", 4294967291u},
                    ReasonCase{"wraps_past_32_bits", "Ordered restart - 4294967296", 0},
                    ReasonCase{"beyond_64_bits", "Ordered restart - 99999999999999999999999",
                               4294967295u},
                    ReasonCase{"minus_beyond_64_bits", "Ordered restart - -99999999999999999999999",
                               4294967295u},
                    ReasonCase{"sign_without_digits", "Ordered restart - - 5", REBOOT_REASON_NONE},
                    ReasonCase{"lower_case", "ordered restart - 5", REBOOT_REASON_NONE},
                    ReasonCase{"immediate", "Ordered immediate restart", REBOOT_REASON_NONE},
                    ReasonCase{"no_number", "Ordered restart", REBOOT_REASON_NONE},
                    ReasonCase{"not_a_number", "Ordered restart - x", REBOOT_REASON_NONE},
                    ReasonCase{"crash", "Program Crash", REBOOT_REASON_NONE}),
    testing::PrintToStringParamName());

struct KindCase : NamedCase {
    const char *field;
    int32_t kind;
};

class RestartKind : public History, public testing::WithParamInterface<KindCase> {};

TEST_P(RestartKind, comes_from_the_beginning_of_field_five)
{
    Line line;
    line.kind = GetParam().field;
    write_log(line.str());
    HistoryOutcome outcome = library_history(1);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].restart_kind, GetParam().kind);
}

// The longer word decides first: "Coldwtest2" still counts as with test, while "Coldw" is merely
// cold. What begins with neither "Coldwtest" nor "Warm" comes out as cold, "Hot" and the
// lower-case "warm" included, and blanks in front do not count.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RestartKind,
    testing::Values(KindCase{"cold_with_test", "Coldwtest", REBOOT_KIND_COLD_WITH_TEST},
                    KindCase{"cold_with_test_and_more", "Coldwtest2", REBOOT_KIND_COLD_WITH_TEST},
                    KindCase{"cold", "Cold", REBOOT_KIND_COLD},
                    KindCase{"cold_w", "Coldw", REBOOT_KIND_COLD},
                    KindCase{"warm", "Warm", REBOOT_KIND_WARM},
                    KindCase{"warm_and_letters", "Warmstart", REBOOT_KIND_WARM},
                    KindCase{"lower_case", "warm", REBOOT_KIND_COLD},
                    KindCase{"other", "Hot", REBOOT_KIND_COLD},
                    KindCase{"padded", "  Warm  ", REBOOT_KIND_WARM}),
    testing::PrintToStringParamName());

TEST_F(History, long_fields_are_cut_to_their_width_and_zero_padded)
{
    Line line{std::string(70, 'r'),
              std::string(30, 't'),
              std::string(80, 'p'),
              std::string(12, '9'),
              "Cold",
              "0",
              "-",
              std::string(200, 'e')};
    write_log(line.str());
    HistoryOutcome outcome = library_history(1);
    ASSERT_EQ(outcome.records.size(), 1u);
    const reboot_description &r = outcome.records[0];
    // These strings are built up to the first NUL without regard to the field's width, so each
    // equality also shows that a NUL follows the last kept character.
    EXPECT_EQ(std::string(r.program), std::string(63, 'p'));
    EXPECT_EQ(std::string(r.reason), std::string(63, 'r'));
    EXPECT_EQ(std::string(r.extra), std::string(137, 'e'));
    EXPECT_EQ(std::string(r.time), std::string(23, 't'));
    EXPECT_EQ(std::string(r.pid), std::string(9, '9'));
}

TEST_F(History, fields_lose_surrounding_white_space)
{
    // Puts each kind of white space somewhere: blank, tab, vertical tab, form feed and carriage
    // return, before and after values. The carriage return before the line feed belongs to the
    // last value and has to go as well, while the blank inside "some text" stays.
    write_log("vask$ \tOrdered restart - 3 $ now\v$\fprog $ 42$ Warm\r$0$-$ some text \r\n");
    HistoryOutcome outcome = library_history(1);
    ASSERT_EQ(outcome.records.size(), 1u);
    const reboot_description &r = outcome.records[0];
    EXPECT_EQ(TEXT(r, reason), "Ordered restart - 3");
    EXPECT_EQ(r.reboot_reason, 3u);
    EXPECT_EQ(TEXT(r, time), "now");
    EXPECT_EQ(TEXT(r, program), "prog");
    EXPECT_EQ(TEXT(r, pid), "42");
    EXPECT_EQ(r.restart_kind, REBOOT_KIND_WARM);
    EXPECT_EQ(TEXT(r, extra), "some text");
    // "some text" has 9 characters, so everything from the tenth byte on must be zero, not only
    // the one that ends the text.
    EXPECT_TRUE(all_zero(r.extra + 9, sizeof r.extra - 9));
}

TEST_F(History, field_eight_ends_at_a_dollar)
{
    // Ten dollars where a complete line needs eight: the surplus neither makes the line bad nor
    // gets into the extra text.
    write_log("vask$r$t$p$1$Cold$0$-$left$right$more\n");
    HistoryOutcome outcome = library_history(1);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(TEXT(outcome.records[0], extra), "left");
}

TEST_F(History, load_module_is_always_empty)
{
    Line line;
    line.rank = "7";
    line.load_module = "module.so";
    // One line that names a module and one with the default "-": neither text may reach the
    // record.
    write_log(line.str() + Line{}.str());
    HistoryOutcome outcome = library_history(2);
    ASSERT_EQ(outcome.records.size(), 2u);
    for (const reboot_description &r : outcome.records)
        EXPECT_TRUE(all_zero(r.load_module, sizeof r.load_module));
}

TEST_F(History, array_is_one_malloc_block_that_free_releases)
{
    write_log(numbered_lines(1, 4));
    int32_t count = 0;
    reboot_description *entries = nullptr;
    ASSERT_EQ(reboot_history(4, &count, &entries), 0);
    ASSERT_EQ(count, 4);
    ASSERT_NE(entries, nullptr);
    // The allocator may round a block up, so the usable size is compared as a minimum. Room for
    // four structs behind one pointer means that the caller has a single block to free.
    EXPECT_GE(malloc_usable_size(entries), 4 * sizeof(reboot_description));
    EXPECT_EQ(std::string(entries[3].program), "prog4") << "records lie back to back";
    std::free(entries);
}

// --- Lines of the event-log service ------------------------------------------

TEST_F(History, reads_back_the_lines_that_the_event_log_service_writes)
{
    // These lines come from the writer itself and not from Line, so the test notices when writer
    // and reader no longer agree on the format.
    ASSERT_EQ(vask_write("Ordered restart - 4", "ordering program", 0, "Coldwtest", 0, nullptr,
                         "the operator asked"),
              0);
    ASSERT_EQ(vask_write("Program Crash", "crasher", 1234, "Cold", 3, "module.so", nullptr), 0);
    // A dollar inside a value would split the line in the wrong place when read back. The checks
    // at the end show that the writer puts an underscore there, so "cost $5" returns as "cost _5".
    ASSERT_EQ(vask_write("Ordered restart", "cost $5", 0, "Cold", 0, nullptr, "a$b"), 0);

    HistoryOutcome outcome = library_history(10);
    ASSERT_EQ(outcome.result, 0);
    ASSERT_EQ(outcome.records.size(), 3u);
    const reboot_description &ordered = outcome.records[0];
    EXPECT_EQ(TEXT(ordered, reason), "Ordered restart - 4");
    EXPECT_EQ(ordered.reboot_reason, 4u);
    EXPECT_EQ(TEXT(ordered, program), "ordering program");
    EXPECT_EQ(TEXT(ordered, pid), "0");
    EXPECT_EQ(ordered.restart_kind, REBOOT_KIND_COLD_WITH_TEST);
    EXPECT_EQ(TEXT(ordered, extra), "the operator asked");
    // The writer supplies the time, so its value cannot be known here; its length is that of a
    // date and a time with milliseconds.
    EXPECT_EQ(TEXT(ordered, time).size(), 23u);

    const reboot_description &crash = outcome.records[1];
    EXPECT_EQ(TEXT(crash, reason), "Program Crash");
    EXPECT_EQ(crash.reboot_reason, REBOOT_REASON_NONE);
    EXPECT_EQ(TEXT(crash, pid), "1234");
    EXPECT_EQ(crash.restart_kind, REBOOT_KIND_COLD);
    EXPECT_EQ(TEXT(crash, extra), "-") << "a null text is written as a field of its own";
    EXPECT_TRUE(all_zero(crash.load_module, sizeof crash.load_module));

    EXPECT_EQ(TEXT(outcome.records[2], program), "cost _5");
    EXPECT_EQ(TEXT(outcome.records[2], extra), "a_b");
}

// --- Another process appending meanwhile ---------------------------------------

namespace {

// Long enough that most records straddle a page of the file, which the
// kernel fills one page at a time.
const std::string kLongProgram(1500, 'p');

std::string appended_extra(int n)
{
    // The number ties the text to its record and " end" shows that its tail arrived. For record 12
    // that is 114 characters, within the 137 that are kept, so a torn record cannot pass for a
    // whole one.
    return "record " + std::to_string(n) + " " + std::string(100, 'x') + " end";
}

void append_record(int n)
{
    // The number also goes in as the pid, from which the reading side works out which records it
    // was given.
    vask_write("Ordered restart", kLongProgram.c_str(), n, "Cold", 0, nullptr,
               appended_extra(n).c_str());
}

// Appends records numbered from `first` on until `stop` is readable; then
// writes how many it appended into `done`.
[[noreturn]] void run_appender(int first, int stop, int done)
{
    int n = first;
    pollfd wait{stop, POLLIN, 0};
    // Waits up to a millisecond between records. The parent sends no byte: closing its end of the
    // pipe makes poll return with a hang-up, which is reported even though only POLLIN was asked
    // for. The loop therefore also ends if the parent dies.
    while (poll(&wait, 1, 0) == 0)
        append_record(n++);
    int appended = n - first;
    ssize_t ignored = write(done, &appended, sizeof appended);
    (void)ignored;
    _exit(0);
}

size_t count_lines(const std::string &text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

TEST_F(History, appends_by_another_process_never_clear_the_log_nor_tear_a_record)
{
    // As many as each read asks for, so even the first read, before the appender has started, must
    // give ten.
    constexpr int kSeeded = 10;
    for (int n = 0; n < kSeeded; ++n)
        append_record(n);
    OwnedPipe stop, done;
    ASSERT_TRUE(stop.open());
    ASSERT_TRUE(done.open());
    pid_t appender = fork();
    ASSERT_GE(appender, 0);
    if (appender == 0) {
        // The child's copy of this end has to be closed, or the parent's closing would not count
        // as a hang-up and the appender would run on.
        stop.write_end.reset();
        done.read_end.reset();
        run_appender(kSeeded, stop.read_end.get(), done.write_end.get());
    }

    int reads = 0;
    for (; reads < 3000 && !HasFailure(); ++reads) {
        int32_t count = 0;
        reboot_description *entries = nullptr;
        TraceCapture trace;
        ASSERT_EQ(reboot_history(10, &count, &entries), 0);
        ASSERT_EQ(count, 10) << "after " << reads << " reads:\n"
                             << testing::PrintToString(trace.lines());
        // The log grows between reads, so the first number is not known. The records are checked
        // against each other instead: starting with 25, they have to run on to 34.
        int first = std::atoi(entries[0].pid);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(std::atoi(entries[i].pid), first + i) << "ten records in a row";
            EXPECT_EQ(TEXT(entries[i], extra), appended_extra(first + i)) << "whole records only";
            EXPECT_EQ(TEXT(entries[i], program), kLongProgram.substr(0, 63));
        }
        std::free(entries);
    }
    // Tells the appender to stop. Only then does it write its total, for which the read below
    // waits.
    stop.write_end.reset();
    int appended = 0;
    EXPECT_EQ(read(done.read_end.get(), &appended, sizeof appended),
              static_cast<ssize_t>(sizeof appended));
    int status = 0;
    EXPECT_EQ(waitpid(appender, &status, 0), appender);
    EXPECT_GT(appended, 0) << "the appender ran while the reader read";
    // Counted after the appender has been waited for, so no record can still be on its way. A log
    // cleared at any time during the reads would be short of lines here.
    EXPECT_EQ(count_lines(read_file(kLog)), static_cast<size_t>(kSeeded + appended))
        << "no record was lost";
}

// The first page of a record may be in the file before the rest of it is:
// the reader then takes the file as it stood before that record, at once,
// whether or not the rest ever comes, and clears nothing for it.
TEST_F(History, record_in_progress_at_a_page_boundary_is_left_out_at_once)
{
    const std::string before = numbered_lines(1, 3);
    // With 222 bytes before and pages of 4096 bytes, the files become one, two and six pages long:
    // for the last, 222 + 20480 = 20702 bytes are rounded up to 24576.
    for (size_t partial : {size_t{30}, kPage, 5 * kPage}) {
        SCOPED_TRACE("a record in progress of at least " + std::to_string(partial) + " bytes");
        const std::string content = ending_inside_a_record_at_a_page_boundary(before, partial);
        ASSERT_EQ(content.size() % kPage, 0u);
        write_log(content);
        HistoryOutcome outcome = library_history(10);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(programs(outcome), (Lines{"prog1", "prog2", "prog3"}))
            << testing::PrintToString(outcome.traces);
        EXPECT_EQ(read_file(kLog), content) << "the log is never cleared for it";
    }
}
