// What the program prints, written once for every test and fuzz target: the banner,
// the prompts, the refusals, and the error and summary lines. Line breaks are "\n";
// a host that ends lines with CR LF is compared after its output is turned back.
#pragma once

#include <string>
#include <string_view>

namespace recurra::test {

// What every run prints first, and the four prompts of the questions.
inline constexpr std::string_view kBanner =
    "          Recurra " RECURRA_VERSION "\n"
    "          Copies an existing entry in a Sidekick calendar file\n"
    "          forward on a Yearly, Weekly, or Daily basis\n\n";
inline constexpr std::string_view kPrompts = "Appointment date <MM/DD/YY> "
                                             "\nAppointment time <HH:MMa or HH:MMp> "
                                             "\nRepetition period <D, W, or Y> "
                                             "\nHow many repetitions? ";
inline constexpr std::string_view kConfirmation = "Is this correct? <Y/N> ";
// recurra's help after its banner, up to the name of its manual and the line break.
inline constexpr std::string_view kHelp =
    "Usage: recurra CALENDAR\n"
    "Asks for the date and time of an appointment in the Sidekick calendar file\n"
    "CALENDAR, a repetition period (D, W or Y) and a count; shows the appointment\n"
    "and, once confirmed, appends that many dated copies of it to the file.\n"
    "A calendar named --help or --version is reached by its path: ./--help\n"
    "The manual: ";

inline const std::string kPrefix = std::string(kBanner) + std::string(kPrompts);

// The found entry as shown, `line` being "3/15/86 9:30 Dentist", and the confirmation.
inline std::string entry(std::string_view line) {
    return std::string("\n").append(line).append("\n").append(kConfirmation);
}
// The entry most runs copy, as shown.
inline const std::string kShown = entry("3/15/86 9:30 Dentist");

// The refusals of the questions, each in full.
inline const std::string kBadYear = "\nThe calendar file holds only the years 1900 to 2155\n";
inline const std::string kInvalidDate = "\nInvalid date\n";
inline const std::string kNoLetter = "Time period is not 'A' or 'P' for AM or PM\n";
inline const std::string kOutsideDay = "The Calendar is limited to the period 8:30a to 8:30p\n";
inline const std::string kBadMinutes = "The minutes specification must be :00 or :30\n";
inline const std::string_view kQuestionRefusals[] = {kBadYear, kInvalidDate, kNoLetter, kOutsideDay,
                                                     kBadMinutes};

// The refusals of the search and the copying, and of the command line.
inline const std::string kNotFound = "Unable to find matching appointment\n";
inline const std::string kUndefinedPeriod = "Undefined period\n";
inline const std::string kNotWhole =
    "The calendar file does not end on a whole record; no copies were written\n";
inline const std::string kPastEnd =
    "The copies would run past 12/31/2155, the last date the calendar file can hold\n";
inline const std::string kUsage = "Expecting Sidekick calendar file name as command line string.\n";
inline const std::string kNoMemory = "Not enough memory to run Recurra.\n";

inline std::string unable_to_open(std::string_view name) {
    return std::string("Unable to open appointment file: ").append(name).append("\n");
}

// "Error writing calendar file:  DOS error code 39": `what` is "reading" or "writing".
inline constexpr std::string_view kWriteErrorStart =
    "Error writing calendar file:  DOS error code ";
inline std::string error_line(std::string_view what, int code) {
    return std::string("Error ")
        .append(what)
        .append(" calendar file:  DOS error code ")
        .append(std::to_string(code))
        .append("\n");
}
inline std::string write_error(int code) { return error_line("writing", code); }

// "3 Appointments created, ending with 3/18/1986".
inline constexpr std::string_view kSummaryWords = " Appointments created, ending with ";
inline std::string summary(int count, std::string_view last) {
    return std::to_string(count).append(kSummaryWords).append(last).append("\n");
}

// `text` with every "\n" as CR LF, as Windows and DOS end lines.
inline std::string with_crlf(std::string_view text) {
    std::string crlf;
    for (const char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

// The run of characters of `allowed` that ends where the first `marker` in `text`
// begins, spaces before the marker passed over; empty where `text` holds no marker.
// (Not std::regex, which costs every test file that includes it seconds to build.)
inline std::string_view run_before(std::string_view text, std::string_view marker,
                                   std::string_view allowed) {
    size_t end = text.find(marker);
    if (end == std::string_view::npos) return {};
    while (end > 0 && text[end - 1] == ' ') --end;
    size_t start = end;
    while (start > 0 && allowed.find(text[start - 1]) != std::string_view::npos) --start;
    return text.substr(start, end - start);
}

} // namespace recurra::test
