// The Windows and DOS packages as their users get them: each zip unpacked into a fresh
// folder, what it holds, and the walk-through of its own README run there as the page
// shows it: the Windows one command by command in wine's cmd, the DOS one in one start
// of DOSBox with the unpacked folder as drive C:. The replies that the page shows typed
// come on a pipe or from a file, and what the page shows on the screen is compared with
// what each command writes, so that a page that drifts from the programs fails.
#include "tests/harness/hosts.hpp"
#include "tests/harness/texts.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>

namespace recurra::test {
namespace {

const std::string kSample = RECURRA_SOURCE_DIR "/examples/sample.cal";
const std::string kLicence = RECURRA_SOURCE_DIR "/LICENSE";

// A walk-through: the screens of a page, taken apart into what the reader types and
// what the programs show.

// One command of a walk-through: typed at a prompt such as "C:\DOC\RECURRA>", the
// replies typed to the program it starts, and what the screen shows until the next
// prompt, less those replies and the line break of their Enter: what the program
// writes when its replies come on a pipe. Line breaks are CR LF.
struct WalkStep {
    std::string folder;  // the prompt without its ">": "C:\DOC\RECURRA"
    std::string command; // as typed; empty at a prompt that only ends the one before
    std::string replies; // each reply typed, with its line break, in order
    std::string output;
};

// The lines of `text`, without their line breaks (CR LF or LF).
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(at, end - at));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

// recurra's questions, each with the space after it.
std::vector<std::string> questions() {
    std::vector<std::string> all;
    std::string_view prompts = kPrompts;
    while (!prompts.empty()) {
        const size_t end = prompts.find('\n');
        all.emplace_back(prompts.substr(0, end));
        prompts = end == std::string_view::npos ? "" : prompts.substr(end + 1);
    }
    all.emplace_back(kConfirmation);
    return all;
}

// Adds `line` of a screen to `step`. A question with a reply after it is written by
// the program without the reply and its line break, which the reader typed; a question
// with nothing after it keeps the space that the page cannot show.
void add_line(WalkStep& step, const std::string& line, bool typed) {
    for (const std::string& question : questions()) {
        if (line == std::string_view(question).substr(0, question.size() - 1)) {
            step.output.append(question).append("\r\n");
            return;
        }
        if (typed && line.starts_with(question)) {
            step.output += question;
            step.replies.append(line, question.size()).append("\r\n");
            return;
        }
    }
    step.output.append(line).append("\r\n");
}

// Ends `step` with the screen's `lines` since its prompt. The empty line before the
// next prompt is the interpreter's; at the end of a screen, none is shown.
void finish(WalkStep& step, std::vector<std::string>& lines, bool before_prompt) {
    if (before_prompt && !lines.empty() && lines.back().empty()) lines.pop_back();
    while (!before_prompt && !lines.empty() && lines.back().empty()) lines.pop_back();
    const bool typed = step.command.find('<') == std::string::npos;
    for (const std::string& line : lines) add_line(step, line, typed);
    lines.clear();
}

// The walk-through of `page`: every screen, in order. A screen is a block of lines
// indented by two spaces (and empty lines) whose first line is a prompt, a drive, a
// path and ">"; each prompt line begins a command. On a line that begins with one of
// recurra's questions, the rest of the line is a reply, unless the command takes its
// input from a file ("<").
std::vector<WalkStep> walk_through(std::string_view page) {
    constexpr std::string_view kIndent = "  ";
    std::vector<WalkStep> steps;
    std::vector<std::string> lines; // of the step under way, its indent taken off
    bool in_screen = false;
    for (const std::string& line : lines_of(page)) {
        const bool indented = line.starts_with(kIndent);
        const std::string bare = indented ? line.substr(kIndent.size()) : std::string();
        const bool prompt = bare.size() >= 3 && std::isupper(static_cast<unsigned char>(bare[0])) &&
                            bare.substr(1, 2) == ":\\" && bare.find('>') != std::string::npos;
        if (prompt) {
            if (in_screen) finish(steps.back(), lines, true);
            const size_t end = bare.find('>');
            steps.push_back({bare.substr(0, end), bare.substr(end + 1), "", ""});
            in_screen = true;
        } else if (in_screen && (indented || line.empty())) {
            lines.push_back(bare);
        } else if (in_screen) {
            finish(steps.back(), lines, false);
            in_screen = false;
        }
    }
    if (in_screen) finish(steps.back(), lines, false);
    return steps;
}

bool has_dialogue(const std::vector<WalkStep>& steps) {
    return std::ranges::any_of(steps, [](const WalkStep& s) { return !s.replies.empty(); });
}

// The calendar `sample` as the walk-through's runs that the reader answers leave it,
// each made again by the Linux program on a copy: what the file must hold after the
// walk-through on any host, whose copies keep every byte. Those runs must be on the
// sample.
std::string calendar_after(const std::string& sample, const std::vector<WalkStep>& steps) {
    TempDir dir;
    write_file(dir.path("SAMPLE.CAL"), sample);
    for (const WalkStep& step : steps) {
        if (step.replies.empty()) continue;
        std::string command = step.command;
        std::ranges::transform(command, command.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        EXPECT_NE(command.find("SAMPLE.CAL"), std::string::npos)
            << "a run that the reader answers is not on the sample: " << step.command;
        run_program({.program = RECURRA_EXE, .args = {"SAMPLE.CAL"}, .folder = dir.path("")},
                    step.replies);
    }
    return read_file(dir.path("SAMPLE.CAL"));
}

// The package and its texts.

// Unpacks the zip `package` into `folder` with Python's zipfile, as any unzip tool does.
void unpack(const std::string& package, const std::string& folder) {
    const RunResult run = run_program(
        {.program = "/usr/bin/python3", .args = {"-m", "zipfile", "-e", package, folder}});
    ASSERT_EQ(run.status, 0) << "could not unpack " << package << ": " << run.output;
}

// The files and folders under `root`, each as its path from there with "/" between
// names, sorted.
std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        paths.push_back(entry.path().lexically_relative(root).generic_string());
    std::ranges::sort(paths);
    return paths;
}

// Whether `text` breaks every line with CR LF and ends with a line break.
bool has_crlf_lines(std::string_view text) {
    if (!text.ends_with('\n')) return false;
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
        if (at == 0 || text[at - 1] != '\r') return false;
    return true;
}

// The lines of `text` that are longer than 79 columns or hold a byte outside printable
// ASCII, each as "line N: ...": a text that must show alike on any screen and in any
// editor, and fit an 80-column one.
std::vector<std::string> lines_not_plain(std::string_view text) {
    std::vector<std::string> bad;
    const std::vector<std::string> lines = lines_of(text);
    for (size_t k = 0; k < lines.size(); ++k) {
        const bool plain = lines[k].size() <= 79 && std::ranges::all_of(lines[k], [](char c) {
                               return c >= 0x20 && c < 0x7F;
                           });
        if (!plain) bad.push_back("line " + std::to_string(k + 1) + ": " + lines[k]);
    }
    return bad;
}

// The Windows package.

const std::string kWindowsFolder = "recurra-" RECURRA_VERSION "-windows";

// The name by which wine's programs reach the Linux path `path`: through drive Z:.
std::string wine_path(const std::string& path) {
    std::string name = "Z:" + path;
    std::ranges::replace(name, '/', '\\');
    return name;
}

// One folder, so that the zip unpacks into a folder of its own wherever it is unpacked.
TEST(WindowsPackage, HoldsOneFolderWithBothProgramsTheSampleAndTheirTexts) {
    TempDir dir;
    unpack(RECURRA_WINDOWS_PACKAGE, dir.path(""));
    const std::string& f = kWindowsFolder;
    EXPECT_EQ(tree(dir.path("")),
              (std::vector<std::string>{f, f + "/LICENSE.txt", f + "/README.txt", f + "/SAMPLE.CAL",
                                        f + "/recurra-list.exe", f + "/recurra.exe"}));
    const std::string folder = dir.path(kWindowsFolder) + "/";
    EXPECT_EQ(read_file(folder + "SAMPLE.CAL"), read_file(kSample));
    EXPECT_EQ(read_file(folder + "LICENSE.txt"), with_crlf(read_file(kLicence)));
    const std::string readme = read_file(folder + "README.txt");
    EXPECT_TRUE(has_crlf_lines(readme)) << "README.txt has a line break without CR";
    EXPECT_EQ(lines_not_plain(readme), std::vector<std::string>{});
}

// Each command runs from a batch file of its own in the unpacked folder, with its
// replies on its standard input; one that reads ERRORLEVEL gets the status that the
// command before it left, as it would in the one Command Prompt of the page.
TEST(WindowsPackage, ItsReadmeWalkThroughRunsAsItIsWritten) {
    TempDir dir;
    unpack(RECURRA_WINDOWS_PACKAGE, dir.path(""));
    const std::string folder = dir.path(kWindowsFolder);
    const std::vector<WalkStep> steps = walk_through(read_file(folder + "/README.txt"));
    ASSERT_TRUE(has_dialogue(steps)) << "README.txt shows no dialogue";

    TempDir batches;
    int status = 0;
    for (size_t k = 0; k < steps.size(); ++k) {
        const WalkStep& step = steps[k];
        SCOPED_TRACE(step.folder + ">" + step.command);
        EXPECT_TRUE(step.folder.ends_with("\\" + kWindowsFolder)) << "a prompt elsewhere";
        if (step.command.empty()) {
            EXPECT_EQ(step.output, "") << "output after the last prompt";
            continue;
        }
        std::string batch = "@echo off\r\n";
        if (step.command.find("ERRORLEVEL") != std::string::npos)
            batch.append("cmd /c exit ").append(std::to_string(status)).append("\r\n");
        batch.append(step.command).append("\r\nexit %ERRORLEVEL%\r\n");
        const std::string name = batches.path("STEP" + std::to_string(k) + ".BAT");
        write_file(name, batch);
        // The harness's launch of the program under wine, with wine's cmd in its place.
        Launch launch = wine_host().launch({"/c", wine_path(name)}, folder);
        launch.args.front() = "cmd";
        const RunResult run = run_program(launch, step.replies);
        EXPECT_EQ(run.output, step.output);
        status = run.status;
    }

    // The copies are the Linux program's, and the export that cmd redirected is the one
    // that the Linux lister writes of the same file, byte for byte.
    const std::string calendar = folder + "/SAMPLE.CAL";
    EXPECT_EQ(read_file(calendar), calendar_after(read_file(kSample), steps));
    ASSERT_TRUE(file_exists(folder + "/sample.ics")) << "the walk-through exports no sample.ics";
    EXPECT_EQ(read_file(folder + "/sample.ics"),
              run_program({.program = RECURRA_LIST_EXE, .args = {"--ics", calendar}}).output);
}

// The DOS package.

const std::string kDocument = "DOC/RECURRA/RECURRA.TXT";
const std::string kDescription = "APPINFO/RECURRA.LSM";
const std::string kDosLicence = "DOC/RECURRA/LICENSE.TXT";

// The value of the field `name` of the description `lsm`, or "(none)".
std::string field(const std::string& lsm, const std::string& name) {
    const std::string start = "\r\n" + name + ":";
    const size_t at = lsm.find(start);
    if (at == std::string::npos) return "(none)";
    const size_t value = lsm.find_first_not_of(' ', at + start.size());
    return lsm.substr(value, lsm.find('\r', value) - value);
}

// Laid out as FreeDOS's package tools install it: every name an 8.3 name in capitals,
// the texts in CR LF lines of plain ASCII that fit an 80-column screen.
TEST(DosPackage, IsLaidOutForFreeDosPackageTools) {
    TempDir dir;
    unpack(RECURRA_DOS_PACKAGE, dir.path(""));
    EXPECT_EQ(tree(dir.path("")),
              (std::vector<std::string>{"APPINFO", kDescription, "BIN", "BIN/RECURRA.COM", "DOC",
                                        "DOC/RECURRA", kDosLicence, kDocument,
                                        "DOC/RECURRA/SAMPLE.CAL"}));
    EXPECT_EQ(read_file(dir.path("BIN/RECURRA.COM")), read_file(RECURRA_DOS_EXE));
    EXPECT_EQ(read_file(dir.path("DOC/RECURRA/SAMPLE.CAL")), read_file(kSample));
    EXPECT_EQ(read_file(dir.path(kDosLicence)), with_crlf(read_file(kLicence)));
    for (const std::string& text : {kDocument, kDescription, kDosLicence}) {
        SCOPED_TRACE(text);
        const std::string bytes = read_file(dir.path(text));
        EXPECT_TRUE(has_crlf_lines(bytes)) << "a line break without CR";
        EXPECT_EQ(lines_not_plain(bytes), std::vector<std::string>{});
    }
    const std::string lsm = read_file(dir.path(kDescription));
    EXPECT_TRUE(lsm.starts_with("Begin3\r\n") && lsm.ends_with("\r\nEnd\r\n")) << lsm;
    EXPECT_EQ(field(lsm, "Version"), RECURRA_VERSION);
    const std::string date = field(lsm, "Entered-date"); // YYYY-MM-DD
    EXPECT_TRUE(date.size() == 10 && date[4] == '-' && date[7] == '-') << date;
    EXPECT_EQ(field(lsm, "Copying-policy"), "MIT License");
}

// The document and the description say how much free memory the program needs. The
// start-up refuses a block that cannot hold the image, its data and its stack, whose
// end the link map gives: what they say must be at least that.
TEST(DosPackage, StatesEnoughMemoryForTheProgram) {
    const std::string map = read_file(std::string(RECURRA_DOS_EXE) + ".map");
    const size_t symbol = map.find(" dos_memory_end = ");
    ASSERT_NE(symbol, std::string::npos) << "no dos_memory_end in the link map";
    const size_t value = map.rfind("0x", symbol);
    const unsigned long needed = std::stoul(map.substr(value, symbol - value), nullptr, 16);
    TempDir dir;
    unpack(RECURRA_DOS_PACKAGE, dir.path(""));
    for (const std::string& text : {kDocument, kDescription}) {
        const std::string bytes = read_file(dir.path(text));
        const size_t said = bytes.find(" KiB of free conventional memory");
        ASSERT_NE(said, std::string::npos) << text << " says nothing of the memory it needs";
        const size_t number = bytes.find_last_not_of("0123456789", said - 1) + 1;
        EXPECT_GE(std::stoul(bytes.substr(number, said - number)) * 1024, needed)
            << text << " asks for too little memory";
    }
}

// RUN.BAT runs each command of the page where the page types it, with its replies
// from a file and its output into one, both on drive D:, and records the current
// folder before each, which the page's prompt must name.
TEST(DosPackage, ItsWalkThroughRunsInDosboxAsItIsWritten) {
    TempDir dir;
    unpack(RECURRA_DOS_PACKAGE, dir.path(""));
    const std::vector<WalkStep> steps = walk_through(read_file(dir.path(kDocument)));
    ASSERT_TRUE(has_dialogue(steps)) << "RECURRA.TXT shows no dialogue";

    TempDir work;
    std::string batch;
    for (size_t k = 0; k < steps.size(); ++k) {
        const std::string n = std::to_string(k);
        batch.append("CD >D:\\CWD").append(n).append(".TXT\r\n");
        if (steps[k].command.empty()) continue;
        batch.append(steps[k].command);
        if (!steps[k].replies.empty()) {
            write_file(work.path("IN" + n + ".TXT"), steps[k].replies);
            batch.append(" <D:\\IN").append(n).append(".TXT");
        }
        batch.append(" >D:\\OUT").append(n).append(".TXT\r\n");
    }
    dosbox::run(dir, batch, "mount d \"" + work.path("") + "\"\n");

    for (size_t k = 0; k < steps.size(); ++k) {
        const WalkStep& step = steps[k];
        SCOPED_TRACE(step.folder + ">" + step.command);
        const std::string n = std::to_string(k);
        const std::string folder = work.path("CWD" + n + ".TXT");
        EXPECT_EQ(file_exists(folder) ? read_file(folder) : "(no CWD.TXT)", step.folder + "\r\n");
        const std::string output = work.path("OUT" + n + ".TXT");
        if (step.command.empty())
            EXPECT_EQ(step.output, "") << "output after the last prompt";
        else
            EXPECT_EQ(file_exists(output) ? read_file(output) : "(no OUT.TXT)", step.output);
    }
    EXPECT_EQ(read_file(dir.path("DOC/RECURRA/SAMPLE.CAL")),
              calendar_after(read_file(kSample), steps));
}

} // namespace
} // namespace recurra::test
